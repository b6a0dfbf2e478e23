// The HTTP client against a scripted loopback server: the request bytes on the
// wire, the split of a response into header text and body, every refusal with
// its status, and the limits that keep a silent or endless server from holding
// a search: the socket's time limit and the body cap.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "emul/debug_log.h"
#include "emul/heap.h"
#include "emul/testing/heap.h"
#include "emul/modules.h"
#include "search/http_cnx.h"
#include "test_support/loopback_server.h"
#include "helpers/volume_fixture.h"

using std::chrono::milliseconds;

namespace {

// Runs single HTTP exchanges over real sockets and checks what the connection record holds
// afterwards. A test scripts a server, maps port 80 to it, creates and connects a record, then
// calls http_get; get_from does all of this in one call, while tests that arm a heap failure or
// count allocations take the steps apart. Parameterised suites cover accepted and refused
// responses. The fixture owns the record and deletes it at the end, so a test that deletes it
// itself must set cnx to null.
const char REQUEST_TAIL[] = " HTTP/1.0\nUser-Agent: SorvexFS/0.1\nAccept: */*\n\n";
const int64_t SHORT_LIMIT_MS = 300;

sockaddr_in_host loopback_address(uint16 port)
{
	sockaddr_in_host address{};
	address.sin_len = sizeof(address);
	address.sin_family = HOST_AF_INET;
	// Port and address go in network byte order, as in a native socket address.
	address.sin_port = htons(port);
	address.sin_addr = htonl(INADDR_LOOPBACK);
	return address;
}

std::string body_of(size_t length)
{
	std::string body(length, '\0');
	// The letters repeat every 26 bytes, so body[26] is 'a' again; a piece that lands at the wrong
	// offset shows up unless the shift is a multiple of 26.
	for (size_t i = 0; i < length; i++)
		body[i] = (char)('a' + i % 26);
	return body;
}

// A header of exactly length bytes, its "\n\n" separator included.
std::string header_of_length(size_t length)
{
	// The fixed start is 24 bytes, so a length of 4000 takes 3974 fill bytes and the two line
	// feeds. A length below 26 would wrap the unsigned subtraction.
	std::string start = "HTTP/1.0 200 OK\nX-Fill: ";
	return start + std::string(length - start.size() - 2, 'f') + "\n\n";
}

}  // namespace

class http_cnx_test : public ::testing::Test {
protected:
	void SetUp() override
	{
		heap_fail_nth(0);
		debug_log_keep(true);  // the lines are read back
		debug_log_clear();
		// The limit belongs to the process, not to the record, so tests that shorten it rely on
		// tear-down to restore this value.
		saved_limit = socket_timeout_ms();
		ASSERT_EQ(http_init(), B_OK);
		// Taken before any record exists, so the record, its response block and whatever else a
		// test allocates must be gone by the end.
		heap_baseline = heap_live_blocks();
	}

	void TearDown() override
	{
		heap_fail_nth(0);
		// Still set when a test leaves the record to the fixture or stops early at a failed
		// assertion; it has to go before the heap is compared.
		if (cnx != nullptr) {
			EXPECT_EQ(http_delete(cnx), B_OK);
		}
		socket_map_port_80(0);
		socket_set_timeout_ms(saved_limit);
		EXPECT_EQ(http_uninit(), B_OK);
		EXPECT_EQ(heap_live_blocks(), heap_baseline) << "kernel heap blocks leaked";
	}

	// A new connection to the server, reached the way searches reach it: port 80.
	void connect_to(const loopback_server &server)
	{
		socket_map_port_80(server.port());
		ASSERT_EQ(http_create(&cnx), B_OK);
		sockaddr_in_host address = loopback_address(80);
		ASSERT_EQ(http_connect(cnx, &address), B_OK);
	}

	int32 get_from(const loopback_script &script, const char *target = "/search?q=x")
	{
		server = std::make_unique<loopback_server>(std::vector<loopback_script>{script});
		connect_to(*server);
		return http_get(cnx, target);
	}

	// A failed get leaves the record as connect left it, but for the status.
	void expect_no_response_held(int32 http_status)
	{
		// The socket stays open after a failed get; closing it is left to http_close or
		// http_delete.
		EXPECT_GE(cnx->sock, 0);
		EXPECT_EQ(cnx->status, http_status);
		EXPECT_EQ(cnx->headers, nullptr);
		EXPECT_EQ(cnx->headers_len, 0);
		EXPECT_EQ(cnx->data, nullptr);
		EXPECT_EQ(cnx->data_len, 0);
		EXPECT_EQ(cnx->buffer, nullptr);
	}

	// Built from the stored length and not from the terminator, so a NUL inside the body would not
	// shorten it.
	std::string body() const { return std::string(cnx->data, (size_t)cnx->data_len); }

	http_cnx *cnx = nullptr;
	std::unique_ptr<loopback_server> server;
	int64_t saved_limit = 0;
	int64_t heap_baseline = 0;
};

TEST_F(http_cnx_test, sends_the_exact_request_and_logs_each_step)
{
	// The response is 15 bytes of status line, 4 of separator and 5 of body, which makes the 24 in
	// the read line below.
	ASSERT_EQ(get_from(loopback_script::whole("HTTP/1.0 200 OK\r\n\r\nhello")), B_OK);
	std::vector<std::string> requests = server->wait_for_requests(1);
	ASSERT_EQ(requests.size(), 1u);
	EXPECT_EQ(requests[0], std::string("GET /search?q=x") + REQUEST_TAIL)
		<< "bare line feeds, no Host line, nothing after the blank line";
	std::vector<std::string> expected = {
		"http_connect(, 127.0.0.1:80), sock = " + std::to_string(cnx->sock) + "\n",
		"read(sock) = 24\n",
		"REQ: 200\n",
	};
	// The whole log is compared, so an extra line fails the test as much as a missing one.
	EXPECT_EQ(debug_log_lines(), expected);
}

TEST_F(http_cnx_test, connect_logs_the_record_it_was_given)
{
	ASSERT_EQ(http_create(&cnx), B_OK);
	EXPECT_GE(cnx->sock, 0);
	EXPECT_EQ(http_connect(cnx, nullptr), B_BAD_VALUE);
	// A closed port: the connect is refused and the host's status comes back.
	uint16 port = 0;
	// Held until the connect has been tried, so that no other program can be given the port and
	// answer on it.
	int placeholder = loopback_bound_socket(&port);
	ASSERT_GE(placeholder, 0);
	sockaddr_in_host address = loopback_address(port);
	// A value connect would not produce itself, so the zero below can only come from its reset.
	cnx->status = 77;
	EXPECT_EQ(http_connect(cnx, &address), B_HOST_ECONNREFUSED);
	EXPECT_EQ(cnx->status, 0) << "connect resets the status whatever the outcome";
	close(placeholder);
	std::vector<std::string> expected = {
		"http_connect(, NULL)!!\n",
		"http_connect(, 127.0.0.1:" + std::to_string(port) +
			"), sock = " + std::to_string(cnx->sock) + "\n",
	};
	EXPECT_EQ(debug_log_lines(), expected);
}

struct accepted_case {
	const char *name;
	std::string response;
	// Without the separator, which headers_len does count.
	std::string headers;  // the header text as the record holds it
	std::string body;
	int32 status;
};

// Lets gtest print the case by name in a failure instead of dumping the bytes of the struct.
void PrintTo(const accepted_case &c, std::ostream *out)
{
	*out << c.name;
}

class http_accepted : public http_cnx_test, public ::testing::WithParamInterface<accepted_case> {};

TEST_P(http_accepted, splits_header_text_and_body)
{
	const accepted_case &c = GetParam();
	ASSERT_EQ(get_from(loopback_script::whole(c.response)), B_OK);
	EXPECT_EQ(cnx->status, c.status);
	// Header and body are two views into one block: buffer owns the memory, and neither pointer
	// may be freed by itself.
	EXPECT_EQ(cnx->headers, cnx->buffer);
	// Reading this as a C string works only because the text is terminated where the separator
	// began.
	EXPECT_EQ(std::string(cnx->headers), c.headers);
	// For "HTTP/1.0 299 Odd\n\nx" this is 19 - 1 = 18, two more than the 16 characters of header
	// text.
	EXPECT_EQ(cnx->headers_len, (int32)(c.response.size() - c.body.size()));
	EXPECT_EQ(cnx->data, cnx->buffer + cnx->headers_len);
	EXPECT_EQ(body(), c.body);
	// The terminator lies just past data_len and is not counted in it, even for an empty body.
	EXPECT_EQ(cnx->data[cnx->data_len], '\0');
}

// The rows walk the edges of what is taken: statuses from 200 to 299, either separator, and a
// header of up to 4095 bytes, of which 4093 are text. Where both separators occur, the CRLF one is
// used even though the other comes first, so "\n\nmid" stays in the header text.
INSTANTIATE_TEST_SUITE_P(responses, http_accepted,
	::testing::Values(accepted_case{"bare_line_feeds",
				  "HTTP/1.0 200 OK\nContent-Type: text/html\n\n<p>hit</p>",
				  "HTTP/1.0 200 OK\nContent-Type: text/html", "<p>hit</p>", 200},
		accepted_case{"carriage_returns", "HTTP/1.1 200 OK\r\nServer: t\r\n\r\nhello\r\n",
			"HTTP/1.1 200 OK\r\nServer: t", "hello\r\n", 200},
		accepted_case{"crlf_separator_wins_over_an_earlier_lf_one",
			"HTTP/1.0 200 OK\nX: y\n\nmid\r\n\r\nrest", "HTTP/1.0 200 OK\nX: y\n\nmid",
			"rest", 200},
		accepted_case{"empty_body", "HTTP/1.0 204 No Content\r\n\r\n",
			"HTTP/1.0 204 No Content", "", 204},
		accepted_case{"highest_success_status", "HTTP/1.0 299 Odd\n\nx", "HTTP/1.0 299 Odd",
			"x", 299},
		accepted_case{"status_line_after_other_text", "junk HTTP/1.1 250 Fine\n\nx",
			"junk HTTP/1.1 250 Fine", "x", 250},
		accepted_case{"five_characters_after_the_version", "HTTP/1.0 200\n\n",
			"HTTP/1.0 200", "", 200},
		accepted_case{"longest_header", header_of_length(4095) + "body",
			header_of_length(4095).substr(0, 4093), "body", 200}),
	[](const ::testing::TestParamInfo<accepted_case> &info) { return info.param.name; });

struct refused_case {
	const char *name;
	loopback_script script;
	int32 result;
	// Zero when the response was refused before a status was read from it; otherwise the number
	// read, even though the get failed.
	int32 http_status;  // what the record's status holds afterwards
};

void PrintTo(const refused_case &c, std::ostream *out)
{
	*out << c.name;
}

class http_refused : public http_cnx_test, public ::testing::WithParamInterface<refused_case> {};

TEST_P(http_refused, frees_the_response_and_keeps_the_record)
{
	const refused_case &c = GetParam();
	// Compared as text so that a mismatch prints both codes in hex.
	EXPECT_EQ(status_name(get_from(c.script)), status_name(c.result));
	expect_no_response_held(c.http_status);
}

// Several rows sit one step outside the accepted ones: status 199, a header of 4096 bytes, a
// status of two digits. 4294967496 is 2^32 + 200, so cutting it to 32 bits would pass it off as a
// 200; the record holds INT32_MAX instead. The reset row keeps 200 because its header was complete
// before the connection broke.
INSTANTIATE_TEST_SUITE_P(responses, http_refused,
	::testing::Values(refused_case{"redirection",
				  loopback_script::whole(
					  "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\n\r\n"),
				  B_NO_MEMORY, 302},
		refused_case{"below_success", loopback_script::whole("HTTP/1.0 199 Early\n\n"),
			B_NO_MEMORY, 199},
		refused_case{"server_error", loopback_script::whole("HTTP/1.0 500 Broken\n\nx"),
			B_NO_MEMORY, 500},
		refused_case{"nine_bytes_then_close", loopback_script::whole("HTTP/1.0 "),
			B_NO_MEMORY, 0},
		refused_case{"nothing_then_close", loopback_script::whole(""), B_NO_MEMORY, 0},
		refused_case{"no_separator_before_close",
			loopback_script::whole("HTTP/1.0 200 OK\r\nServer: t\r\n"), B_NO_MEMORY, 0},
		refused_case{"no_separator_in_the_first_block",
			loopback_script::whole(
				"HTTP/1.0 200 OK\nX: " + std::string(5000, 'f') + "\n\n"),
			B_NO_MEMORY, 0},
		refused_case{"header_one_byte_too_long",
			loopback_script::whole(header_of_length(4096) + "body"), B_NO_MEMORY, 0},
		refused_case{"no_version_mark", loopback_script::whole("HTTP/2 200 OK\n\nbody"),
			B_NO_MEMORY, 0},
		refused_case{"status_line_cut_short", loopback_script::whole("HTTP/1.0 20\n\nbody"),
			B_NO_MEMORY, 0},
		refused_case{"status_beyond_the_hosts_long",
			loopback_script::whole("HTTP/1.0 4294967496 OK\n\n"), B_NO_MEMORY,
			INT32_MAX},
		refused_case{"reset_during_the_body",
			loopback_script{{{"HTTP/1.0 200 OK\n\n", milliseconds(0)},
						{"partial body", milliseconds(100)}},
				loopback_ending::reset},
			B_HOST_ECONNRESET, 200}),
	[](const ::testing::TestParamInfo<refused_case> &info) { return info.param.name; });

TEST_F(http_cnx_test, header_arriving_in_several_writes_is_gathered)
{
	// The cuts fall inside the version mark, inside a header value and inside the separator, whose
	// last line feed comes with the body. A search for the separator in the newest bytes alone
	// would miss it.
	loopback_script script{{{"HTTP/", milliseconds(0)},
				       {"1.0 200 OK\r\nContent-Type: te", milliseconds(100)},
				       {"xt/html\r\n\r", milliseconds(100)},
				       {"\nbody", milliseconds(100)}},
		loopback_ending::close};
	ASSERT_EQ(get_from(script), B_OK);
	EXPECT_EQ(std::string(cnx->headers), "HTTP/1.0 200 OK\r\nContent-Type: text/html");
	EXPECT_EQ(body(), "body");
	EXPECT_TRUE(debug_log_contains("read(sock) = 5\n")) << "the first write came alone";
}

TEST_F(http_cnx_test, long_body_in_many_small_writes_arrives_whole)
{
	std::string expected = body_of(100000);
	// 997 does not divide the length: 100 full pieces make 99700 bytes and the last one brings
	// 300.
	loopback_script script = loopback_script::pieces(expected, 997, milliseconds(1));
	script.chunks.insert(script.chunks.begin(),
		loopback_chunk{"HTTP/1.0 200 OK\n\n", milliseconds(0)});
	ASSERT_EQ(get_from(script), B_OK);
	EXPECT_EQ(cnx->data_len, 100000);
	// A plain comparison, because EXPECT_EQ would print both long bodies on a failure.
	EXPECT_TRUE(body() == expected) << "body differs";
	EXPECT_EQ(cnx->data[100000], '\0');
}

// Lengths on both sides of where the block fills up and grows, for a body
// that comes whole and for one written in pieces, announced or not.
TEST_F(http_cnx_test, bodies_of_any_length_arrive_whole_and_terminated)
{
	const size_t lengths[] = {0, 1, 3967, 3968, 4095, 4096, 8063, 8064, 8065, 12289, 65535,
		65536, 300001, 1048577};
	// Fourteen lengths, each sent whole and in pieces, with and without an announcement, make 56
	// exchanges, each on a record and server of its own.
	for (size_t length : lengths) {
		for (bool in_pieces : {false, true}) {
			for (bool announced : {false, true}) {
				SCOPED_TRACE(std::to_string(length) +
					(in_pieces ? " in pieces" : " whole") +
					(announced ? ", announced" : ""));
				std::string expected = body_of(length);
				std::string header = announced
					? "HTTP/1.0 200 OK\nContent-Length: " +
						std::to_string(length) + "\n\n"
					: "HTTP/1.0 200 OK\n\n";
				loopback_script script = loopback_script::whole(header + expected);
				if (in_pieces) {
					// Pieces of 4093 bytes keep the write boundaries off round block sizes; a body
					// of 8064 goes out as 4093 and 3971.
					script = loopback_script::pieces(expected, 4093,
						milliseconds(0));
					script.chunks.insert(script.chunks.begin(),
						loopback_chunk{header, milliseconds(0)});
				}
				ASSERT_EQ(get_from(script), B_OK);
				EXPECT_EQ(cnx->data_len, (int32)length);
				EXPECT_TRUE(body() == expected) << "body differs";
				EXPECT_EQ(cnx->data[length], '\0');
				EXPECT_EQ(http_delete(cnx), B_OK);
				// The next round creates a new record through this pointer, and tear-down must not
				// delete the old one again.
				cnx = nullptr;
			}
		}
	}
}

struct announced_case {
	const char *header;
	// The body bytes really sent, which need not match the length announced in the header.
	size_t sent;
	bool one_growth;  // the block takes the announced body in one step
};

// The block is sized once from a plain announced length, and the body read
// to the end whatever was announced: a length that is wrong, malformed or
// beyond the cap only loses that one step.
TEST_F(http_cnx_test, announced_length_sizes_the_block_once_and_the_body_still_comes_whole)
{
	// The first three rows vary case and blanks around the number and still count as plain. The
	// fourth announces far more than it sends, which costs memory but no correctness. The rest
	// must not give the single step: a length too small, a trailing letter, no digits, a sign, a
	// number beyond the cap, and another header whose name merely ends the same way.
	const announced_case cases[] = {
		{"HTTP/1.0 200 OK\nContent-Length: 300001\n\n", 300001, true},
		{"HTTP/1.0 200 OK\r\ncontent-length:\t300001\r\n\r\n", 300001, true},
		{"HTTP/1.0 200 OK\r\nX-A: b\r\nCONTENT-LENGTH:  300001 \r\n\r\n", 300001, true},
		{"HTTP/1.0 200 OK\nContent-Length: 300001\n\n", 10, true},
		{"HTTP/1.0 200 OK\nContent-Length: 10\n\n", 300001, false},
		{"HTTP/1.0 200 OK\nContent-Length: 300001x\n\n", 300001, false},
		{"HTTP/1.0 200 OK\nContent-Length: \n\n", 300001, false},
		{"HTTP/1.0 200 OK\nContent-Length: -300001\n\n", 300001, false},
		{"HTTP/1.0 200 OK\nContent-Length: 99999999999\n\n", 300001, false},
		{"HTTP/1.0 200 OK\nX-Content-Length: 300001\n\n", 300001, false},
	};
	for (const announced_case &c : cases) {
		SCOPED_TRACE(std::string(c.header) + " then " + std::to_string(c.sent));
		std::string expected = body_of(c.sent);
		server = std::make_unique<loopback_server>(
			std::vector<loopback_script>{loopback_script::whole(c.header + expected)});
		connect_to(*server);
		// Read after the connect, so that the allocation of the record itself is not counted; this
		// is why get_from is not used here.
		uint64_t allocations_before = heap_allocations();
		ASSERT_EQ(http_get(cnx, "/"), B_OK);
		// The first block, then the one step.
		EXPECT_EQ(heap_allocations() - allocations_before == 2, c.one_growth);
		EXPECT_TRUE(body() == expected) << "body differs";
		EXPECT_EQ(cnx->data[c.sent], '\0');
		EXPECT_EQ(http_delete(cnx), B_OK);
		cnx = nullptr;
	}
}

TEST_F(http_cnx_test, header_filling_the_first_block_still_takes_a_body)
{
	// 4000 bytes of header leave too little of the first block for the body, so the block has to
	// grow with the header already in it, and the header must survive the move.
	std::string header = header_of_length(4000);
	ASSERT_EQ(get_from(loopback_script::whole(header + body_of(6000))), B_OK);
	EXPECT_EQ(cnx->headers_len, 4000);
	EXPECT_TRUE(body() == body_of(6000));
}

TEST_F(http_cnx_test, target_of_the_longest_length_is_sent)
{
	// The slash counts towards the limit, so this target is exactly HTTP_TARGET_MAX characters;
	// the next test sends one more.
	std::string target = "/" + std::string(HTTP_TARGET_MAX - 1, 'q');
	ASSERT_EQ(get_from(loopback_script::whole("HTTP/1.0 200 OK\n\n"), target.c_str()), B_OK);
	EXPECT_EQ(server->wait_for_requests(1).at(0), "GET " + target + REQUEST_TAIL);
}

TEST_F(http_cnx_test, longer_target_is_refused_before_anything_is_sent)
{
	std::string target = "/" + std::string(HTTP_TARGET_MAX, 'q');
	EXPECT_EQ(get_from(loopback_script::whole("HTTP/1.0 200 OK\n\n"), target.c_str()),
		B_BAD_VALUE);
	expect_no_response_held(0);
	EXPECT_FALSE(debug_log_contains("read(sock)"));
	// Deleting closes the socket, which lets the server finish its connection and record an empty
	// request. The connect had already been made, so one entry is expected, not none.
	EXPECT_EQ(http_delete(cnx), B_OK);
	cnx = nullptr;
	EXPECT_EQ(server->wait_for_requests(1), std::vector<std::string>{""});
}

TEST_F(http_cnx_test, silent_server_fails_at_the_socket_limit)
{
	// Set before get_from creates the socket, so the limit is in force for the whole exchange.
	socket_set_timeout_ms(SHORT_LIMIT_MS);
	EXPECT_EQ(status_name(get_from(loopback_script::silent())), status_name(B_HOST_ETIMEDOUT));
	expect_no_response_held(0);
	EXPECT_TRUE(debug_log_contains(
		"sorvexfs: http: WARNING: no answer from the server in time (read)\n"));
}

TEST_F(http_cnx_test, server_falling_silent_in_the_header_fails_at_the_limit)
{
	socket_set_timeout_ms(SHORT_LIMIT_MS);
	loopback_script script{{{"HTTP/1.0 200 OK\r\n", milliseconds(0)}},
		loopback_ending::silence};
	EXPECT_EQ(status_name(get_from(script)), status_name(B_HOST_ETIMEDOUT));
	expect_no_response_held(0);
}

TEST_F(http_cnx_test, server_falling_silent_in_the_body_fails_at_the_limit)
{
	socket_set_timeout_ms(SHORT_LIMIT_MS);
	loopback_script script{{{"HTTP/1.0 200 OK\n\nsome of the body", milliseconds(0)}},
		loopback_ending::silence};
	EXPECT_EQ(status_name(get_from(script)), status_name(B_HOST_ETIMEDOUT));
	// The header was complete, so its 200 stays in the record although the body was given up;
	// silence within the header leaves 0.
	expect_no_response_held(200);
	EXPECT_TRUE(debug_log_contains(
		"sorvexfs: http: WARNING: no answer from the server in time (read)\n"));
}

TEST_F(http_cnx_test, body_of_the_cap_is_taken)
{
	// The cap itself is still allowed; only a body longer than this is dropped.
	std::string expected = body_of(HTTP_BODY_MAX);
	ASSERT_EQ(get_from(loopback_script::whole("HTTP/1.0 200 OK\n\n" + expected)), B_OK);
	EXPECT_EQ(cnx->data_len, HTTP_BODY_MAX);
	EXPECT_TRUE(body() == expected) << "body differs";
}

TEST_F(http_cnx_test, body_beyond_the_cap_is_dropped)
{
	// One mebibyte past the cap, so the refusal does not depend on how the last reads happen to be
	// cut.
	std::string endless(HTTP_BODY_MAX + 1024 * 1024, 'e');
	EXPECT_EQ(status_name(get_from(loopback_script::whole("HTTP/1.0 200 OK\n\n" + endless))),
		status_name(B_HOST_EMSGSIZE));
	expect_no_response_held(200);
	EXPECT_TRUE(debug_log_contains("sorvexfs: http: WARNING: response body longer than " +
		std::to_string(HTTP_BODY_MAX) + " bytes, dropped\n"));
}

TEST_F(http_cnx_test, closing_twice_and_deleting_close_the_socket_once)
{
	ASSERT_EQ(get_from(loopback_script::whole("HTTP/1.0 200 OK\n\nkept")), B_OK);
	// Kept because http_close overwrites the field with -1, the mark that makes a second close do
	// nothing.
	int32 sock = cnx->sock;
	EXPECT_EQ(http_close(cnx), B_OK);
	EXPECT_EQ(cnx->sock, -1);
	EXPECT_EQ(http_close(cnx), B_OK);
	EXPECT_EQ(body(), "kept") << "closing keeps the response";
	// The freed descriptor number goes to a new file, which delete must leave open.
	int reused = open("/dev/null", O_RDONLY);
	// POSIX open returns the lowest free number, which should be the one just closed; if it were
	// another, the check below would prove nothing.
	ASSERT_EQ(reused, sock);
	EXPECT_EQ(http_delete(cnx), B_OK);
	cnx = nullptr;
	// F_GETFD gives -1 on a closed descriptor.
	EXPECT_NE(fcntl(reused, F_GETFD), -1) << "delete closed a descriptor it no longer owned";
	close(reused);
}

TEST_F(http_cnx_test, calls_refuse_null_records)
{
	EXPECT_EQ(http_create(nullptr), B_BAD_VALUE);
	EXPECT_EQ(http_connect(nullptr, nullptr), B_BAD_VALUE);
	EXPECT_EQ(http_get(nullptr, "/"), B_BAD_VALUE);
	EXPECT_EQ(http_close(nullptr), B_BAD_VALUE);
	EXPECT_EQ(http_delete(nullptr), B_BAD_VALUE);
	// Not null, but no real record either: the call must warn and return without reading through
	// the pointer.
	EXPECT_EQ(http_delete(reinterpret_cast<http_cnx *>(8)), B_OK);
	// One line in all, so the refusals of null above log nothing.
	EXPECT_EQ(debug_log_lines(), std::vector<std::string>{"http: WARNING: cnx ptr = 0x8\n"});
}

TEST_F(http_cnx_test, create_without_memory_leaves_the_pointer_alone)
{
	// A marker that is never dereferenced; it is kept out of cnx so that tear-down does not try to
	// delete it.
	http_cnx *untouched = reinterpret_cast<http_cnx *>(0x1234);
	heap_fail_nth(1);
	EXPECT_EQ(http_create(&untouched), B_NO_MEMORY);
	EXPECT_EQ(untouched, reinterpret_cast<http_cnx *>(0x1234));
}

TEST_F(http_cnx_test, create_without_a_socket_returns_the_reason)
{
	rlimit saved;
	ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
	// Opened and closed at once only to learn the lowest free number. If that is 7, a limit of 7
	// allows just 0 to 6, all in use, and no socket can be made.
	int lowest_free = open("/dev/null", O_RDONLY);
	close(lowest_free);
	rlimit tight = saved;
	tight.rlim_cur = (rlim_t)lowest_free;
	ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
	http_cnx *untouched = nullptr;
	int32 status = http_create(&untouched);
	// Restored before the checks, whatever the outcome, so that the rest of the program can open
	// files again.
	setrlimit(RLIMIT_NOFILE, &saved);
	EXPECT_LT(status, 0);
	EXPECT_EQ(status, *_errnop());
	EXPECT_EQ(untouched, nullptr);
}

TEST_F(http_cnx_test, no_memory_for_the_first_block_sends_nothing)
{
	server = std::make_unique<loopback_server>(
		std::vector<loopback_script>{loopback_script::whole("HTTP/1.0 200 OK\n\n")});
	connect_to(*server);
	// Armed after the connect, so the first allocation to come is the response block of http_get
	// and not the record.
	heap_fail_nth(1);
	EXPECT_EQ(http_get(cnx, "/"), B_NO_MEMORY);
	expect_no_response_held(0);
	EXPECT_EQ(http_delete(cnx), B_OK);
	cnx = nullptr;
	EXPECT_EQ(server->wait_for_requests(1), std::vector<std::string>{""});
}

TEST_F(http_cnx_test, growth_failing_before_the_body_is_read_is_no_memory)
{
	server = std::make_unique<loopback_server>(std::vector<loopback_script>{
		loopback_script::whole(header_of_length(4000) + "body")});
	connect_to(*server);
	// The first allocation is the initial block and the second its growth; by then the status line
	// has been read, hence the 200 below.
	heap_fail_nth(2);
	EXPECT_EQ(status_name(http_get(cnx, "/")), status_name(B_NO_MEMORY));
	expect_no_response_held(200);
}

TEST_F(http_cnx_test, growth_to_an_announced_length_failing_is_no_memory)
{
	server = std::make_unique<loopback_server>(
		std::vector<loopback_script>{loopback_script::whole(
			"HTTP/1.0 200 OK\nContent-Length: 300001\n\n" + body_of(300001))});
	connect_to(*server);
	// Here the second allocation is the single step to the announced size, taken before the rest
	// of the body is read.
	heap_fail_nth(2);
	EXPECT_EQ(status_name(http_get(cnx, "/")), status_name(B_NO_MEMORY));
	expect_no_response_held(200);
}

TEST_F(http_cnx_test, growth_failing_after_a_body_read_is_an_error)
{
	// The pause lets the client take the header alone and start reading the body into the room
	// left in the first block. The 6000 bytes do not fit there, so the growth that fails comes
	// after a body read, and the status is B_ERROR, not B_NO_MEMORY.
	loopback_script script{{{"HTTP/1.0 200 OK\n\n", milliseconds(0)},
				       {body_of(6000), milliseconds(100)}},
		loopback_ending::close};
	server = std::make_unique<loopback_server>(std::vector<loopback_script>{script});
	connect_to(*server);
	heap_fail_nth(2);
	EXPECT_EQ(status_name(http_get(cnx, "/")), status_name(B_ERROR));
	expect_no_response_held(200);
}
