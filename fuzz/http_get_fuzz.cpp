// The HTTP client's response reader on any server answer. The first input byte
// says how many chunk-size bytes follow; the rest is what the server sends, cut
// into chunks of those sizes in turn. A peer thread writes each chunk only once
// the client has taken every byte before it, so each read the client makes ends
// at a chunk boundary exactly as a stream server's writes would make it, with
// no timing involved; then it closes its side. The connection's socket is one
// end of a socket pair put in place of the one http_create made.
//
// A response taken must be the bytes sent, split after its separator, with a
// 2xx status; a refused one must leave the record as it was; either way the
// heap must come back to where it was.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "fuzz_support.h"
#include "host/status.h"
#include "search/http_cnx.h"

namespace {

const size_t CHUNK_SIZE_BYTES_MAX = 8;
// After this many chunks the rest goes in one, so a trickle stays quick.
const size_t CHUNKS_MAX = 64;

struct server_answer {
	std::string bytes;
	std::vector<size_t> chunks;  // sizes in order, summing to bytes.size()
};

// 0 gives 1 byte, 8 gives 9, 64 gives 513, 255 gives 8129.
size_t chunk_size_of(uint8_t code)
{
	return 1 + (size_t)code * code / 8;
}

server_answer answer_of(const uint8_t *data, size_t size)
{
	server_answer answer;
	if (size == 0)
		return answer;
	size_t codes = 1 + data[0] % CHUNK_SIZE_BYTES_MAX;
	if (size < 1 + codes)
		return answer;
	answer.bytes.assign((const char *)data + 1 + codes, size - 1 - codes);
	for (size_t left = answer.bytes.size(); left > 0;) {
		size_t chunk = chunk_size_of(data[1 + answer.chunks.size() % codes]);
		if (answer.chunks.size() + 1 == CHUNKS_MAX || chunk > left)
			chunk = left;
		answer.chunks.push_back(chunk);
		left -= chunk;
	}
	return answer;
}

bool client_holds_bytes(int client)
{
	int pending = 0;
	return ioctl(client, FIONREAD, &pending) == 0 && pending > 0;
}

void serve(int peer, int client, const server_answer &answer, const std::atomic<bool> &done)
{
	size_t at = 0;
	for (size_t chunk : answer.chunks) {
		while (!done && client_holds_bytes(client))
			sched_yield();
		if (done ||
			send(peer, answer.bytes.data() + at, chunk, MSG_NOSIGNAL) != (ssize_t)chunk)
			break;
		at += chunk;
	}
	shutdown(peer, SHUT_WR);
}

bool is_separator_end(const std::string &bytes, size_t end)
{
	return (end >= 4 && bytes.compare(end - 4, 4, "\r\n\r\n") == 0) ||
		(end >= 2 && bytes.compare(end - 2, 2, "\n\n") == 0);
}

void check_taken(const http_cnx &cnx, const std::string &sent)
{
	FUZZ_CHECK(cnx.buffer != nullptr && cnx.headers == cnx.buffer);
	FUZZ_CHECK(cnx.status >= 200 && cnx.status <= 299);
	FUZZ_CHECK(cnx.headers_len > 0 && cnx.headers_len <= 4095);
	FUZZ_CHECK(cnx.data == cnx.buffer + cnx.headers_len);
	FUZZ_CHECK((size_t)cnx.headers_len + (size_t)cnx.data_len == sent.size());
	FUZZ_CHECK(is_separator_end(sent, (size_t)cnx.headers_len));
	FUZZ_CHECK(std::memcmp(cnx.data, sent.data() + cnx.headers_len, cnx.data_len) == 0);
	FUZZ_CHECK(cnx.data[cnx.data_len] == '\0');
	// The header text ends where its last line does: the separator's first two
	// bytes are cut off.
	size_t end = (size_t)cnx.headers_len;
	size_t text = end - (end >= 4 && sent.compare(end - 4, 4, "\r\n\r\n") == 0 ? 4 : 2);
	FUZZ_CHECK(std::memcmp(cnx.headers, sent.data(), text) == 0);
	FUZZ_CHECK(cnx.headers[text] == '\0' && cnx.headers[text + 1] == '\0');
}

void check_refused(const http_cnx &cnx, int32 status)
{
	if (status != B_NO_MEMORY)
		std::fprintf(stderr, "refused with 0x%08x\n", (unsigned)status);
	FUZZ_CHECK(status == B_NO_MEMORY);
	FUZZ_CHECK(cnx.buffer == nullptr && cnx.headers == nullptr && cnx.data == nullptr);
	FUZZ_CHECK(cnx.headers_len == 0 && cnx.data_len == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	FUZZ_CHECK(http_init() == B_OK);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	heap_guard heap;
	server_answer answer = answer_of(data, size);
	http_cnx *cnx = nullptr;
	FUZZ_CHECK(http_create(&cnx) == B_OK);
	int pair[2];
	FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0);
	FUZZ_CHECK(dup2(pair[0], cnx->sock) == cnx->sock);
	close(pair[0]);

	std::atomic<bool> done{false};
	std::thread server(serve, pair[1], cnx->sock, std::cref(answer), std::cref(done));
	int32 status = http_get(cnx, "/search?q=fuzz");
	done = true;
	server.join();
	close(pair[1]);

	if (status == B_OK)
		check_taken(*cnx, answer.bytes);
	else
		check_refused(*cnx, status);
	FUZZ_CHECK(http_close(cnx) == B_OK);
	FUZZ_CHECK(http_delete(cnx) == B_OK);
	return 0;
}
