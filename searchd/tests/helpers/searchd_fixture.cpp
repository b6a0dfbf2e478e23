// Shared test tools for the search service.
#include "searchd_fixture.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "corpus.h"
#include "index_check.h"
#include "index_writer.h"
#include "opensearch_namespace.h"

namespace searchd_test {

namespace {

// Lets tests drive the search service from end to end: it builds an index from a fixture, serves
// it in the test process, talks to it over raw sockets and takes results pages apart. served_index
// owns the server and its log, and its requests go through exchange, which connects, sends, reads
// and closes. A suite's shared index lives in a scratch folder from set-up to tear-down.
// INDEX_CHECK_PROGRAM_SET exists for the side effect of its initializer, which registers the
// checking program during static initialization.
const char HIT_MARKER[] = "<p class=g><a class=l href=\"";

// The servers and index writers these tests run in process have the
// service's own program read indexes through.
const bool INDEX_CHECK_PROGRAM_SET = (searchd::set_index_check_program(SEARCHD_PROGRAM), true);

}  // namespace

std::string fixture(const std::string &name)
{
	return std::string(SEARCHD_FIXTURES) + "/" + name;
}

std::string upstream_answer(const std::string &name)
{
	const std::string placeholder = "@OPENSEARCH_NAMESPACE@";
	std::string answer = read_file(fixture("upstream/" + name));
	// The search resumes where the replacement was put, so the namespace must not contain the
	// placeholder itself.
	for (size_t at = answer.find(placeholder); at != std::string::npos;
		at = answer.find(placeholder, at))
		answer.replace(at, placeholder.size(), OPENSEARCH_NAMESPACE);
	return answer;
}

std::string volume_request(const std::string &target)
{
	return "GET " + target + " HTTP/1.0\nUser-Agent: SorvexFS/0.1\nAccept: */*\n\n";
}

std::string unicode_bytes(std::u32string_view text, int unit, bool big_endian)
{
	std::string out;
	auto put = [&](uint32_t value) {
		for (int i = 0; i < unit; ++i) {
			// Big-endian starts with the highest byte: U+20AC in two bytes uses shifts 8 and 0 and
			// gives 20 ac, while little-endian gives ac 20.
			int shift = 8 * (big_endian ? unit - 1 - i : i);
			out += static_cast<char>((value >> shift) & 0xff);
		}
	};
	for (char32_t c : text) {
		if (unit == 2 && c > 0xffff) {
			// Characters beyond 16 bits become a surrogate pair. For U+1F600 the remainder is
			// 0xf600: its upper bits, 0x3d, make d83d and its low ten, 0x200, make de00.
			put(0xd800 + ((c - 0x10000) >> 10));
			put(0xdc00 + ((c - 0x10000) & 0x3ff));
		} else {
			put(c);
		}
	}
	return out;
}

bool swapping_sink::unchanged(const std::string &url, const std::string &stamp)
{
	// Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole url is the key.
	auto swap = swaps_.find(url.substr(url.rfind('/') + 1));
	if (swap != swaps_.end()) {
		// Moved out and erased before it is called, so the change happens once and may itself
		// alter the map.
		std::function<void()> change = std::move(swap->second);
		swaps_.erase(swap);
		change();
	}
	return next_.unchanged(url, stamp);
}

void build_fixture_index(const std::string &dir, const std::string &name)
{
	searchd::index_writer writer(dir, [](const std::string &, searchd::progress_kind) {});
	searchd::read_json_lines(fixture(name), writer);
	// Called after the last document has been read, to complete the index.
	writer.finish();
}

scratch_dir *indexed_suite::dir_ = nullptr;

void indexed_suite::SetUpTestSuite()
{
	// Must be set before index_path() is used, which dereferences it. Held by pointer so that
	// tear-down, not the end of the process, disposes of the folder.
	dir_ = new scratch_dir;
	build_fixture_index(index_path());
}

void indexed_suite::TearDownTestSuite()
{
	delete dir_;
	dir_ = nullptr;
}

std::string indexed_suite::index_path()
{
	return dir_->path("index");
}

int raw_reply::status() const
{
	// In "HTTP/1.1 200" the code starts at index 9 and ends at 11, so anything shorter than 12
	// characters has no full status.
	if (text.compare(0, 7, "HTTP/1.") != 0 || text.size() < 12)
		return 0;
	return std::atoi(text.c_str() + 9);
}

std::string raw_reply::body() const
{
	size_t separator = text.find("\r\n\r\n");
	return separator == std::string::npos ? "" : text.substr(separator + 4);
}

int connect_from(uint16_t port, const std::string &source)
{
	int sock = socket(AF_INET, SOCK_STREAM, 0);
	// The port stays 0, so only the source address is fixed and the system picks the port.
	sockaddr_in from{};
	from.sin_family = AF_INET;
	sockaddr_in to{};
	to.sin_family = AF_INET;
	to.sin_port = htons(port);
	to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	// The order matters: the socket is tested first and bound before connecting, since connecting
	// would otherwise choose the source address. Any failure closes what was opened.
	if (sock < 0 || inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
		bind(sock, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0 ||
		connect(sock, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
		if (sock >= 0)
			close(sock);
		return -1;
	}
	return sock;
}

bool send_all(int sock, const std::string &bytes)
{
	for (size_t sent = 0; sent < bytes.size();) {
		// send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
		// into an error return; the SIGPIPE raised otherwise would kill the test process.
		ssize_t n = send(sock, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
		if (n <= 0)
			return false;
		sent += static_cast<size_t>(n);
	}
	return true;
}

raw_reply read_reply(int sock, int timeout_ms)
{
	raw_reply reply;
	// One deadline covers the whole reply: each poll gets only the time left, so a server sending
	// a byte now and then cannot stretch it.
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
	char buffer[4096];
	for (;;) {
		auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
			deadline - std::chrono::steady_clock::now());
		pollfd ready{sock, POLLIN, 0};
		if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0)
			break;
		ssize_t n = read(sock, buffer, sizeof buffer);
		if (n <= 0) {
			// A reset counts as the server closing, like an orderly end. After a timeout `ended`
			// stays false and the text so far is kept.
			reply.ended = n == 0 || errno == ECONNRESET;
			break;
		}
		reply.text.append(buffer, static_cast<size_t>(n));
	}
	return reply;
}

raw_reply exchange(uint16_t port, const std::string &request, bool half_close, int timeout_ms,
	const std::string &source)
{
	int sock = connect_from(port, source);
	if (sock < 0)
		return {};
	// The result is ignored because a server may answer and close before taking the whole request,
	// and that answer is still worth reading.
	send_all(sock, request);
	if (half_close)
		shutdown(sock, SHUT_WR);
	raw_reply reply = read_reply(sock, timeout_ms);
	close(sock);
	return reply;
}

namespace {

searchd::server_options with_timeout(unsigned request_timeout)
{
	searchd::server_options options;
	options.request_timeout = request_timeout;
	return options;
}

}  // namespace

served_index::served_index(const std::string &index_path, unsigned request_timeout)
	: served_index(index_path, with_timeout(request_timeout))
{
}

// Members are destroyed in reverse order of declaration, so the server goes before the logger,
// list and lock it logs through. The lock lets log_lines() copy the list while the server is
// running.
served_index::served_index(const std::string &index_path, searchd::server_options options)
	: log_to_list_(searchd::log_level::debug, [this](const std::string &line) {
		  std::lock_guard<std::mutex> hold(log_lock_);
		  log_.push_back(line);
	  })
{
	// Port and log are replaced whatever the caller set: port 0 asks for a free one, which port()
	// then reports.
	options.port = 0;
	options.log = &log_to_list_;
	server_ = std::make_unique<searchd::http_server>(index_path, options);
}

std::vector<std::string> served_index::log_lines() const
{
	std::lock_guard<std::mutex> hold(log_lock_);
	return log_;
}

size_t count_of(const std::string &text, const std::string &needle)
{
	size_t count = 0;
	// Steps over each match, so overlaps are not counted: "aa" occurs twice in "aaaa". The needle
	// must not be empty, or the search would not advance.
	for (size_t at = text.find(needle); at != std::string::npos;
		at = text.find(needle, at + needle.size()))
		++count;
	return count;
}

std::vector<std::string> hit_entries(const std::string &page)
{
	std::vector<std::string> entries;
	size_t at = page.find(HIT_MARKER);
	while (at != std::string::npos) {
		// An entry runs from its marker up to the next one; the last runs to the end of the page
		// and so includes whatever follows the hits.
		size_t next = page.find(HIT_MARKER, at + 1);
		entries.push_back(
			page.substr(at, next == std::string::npos ? std::string::npos : next - at));
		at = next;
	}
	return entries;
}

}  // namespace searchd_test
