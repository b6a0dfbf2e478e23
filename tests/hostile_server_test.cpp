// Searches against servers that misbehave, made by the tests with the loopback
// server: a header trickled a byte at a time, no header separator, a body that
// never ends, a server that says nothing, a connection reset in the body, a
// redirect, and titles with invalid UTF-8 and NULs. Each search gives a clear
// status and diagnostic line, returns within the socket limit, leaves no
// folder behind when it fails, and the volume serves the next search as usual.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "emul/debug_log.h"
#include "emul/modules.h"
#include "host/status.h"
#include "helpers/query_fixture.h"
#include "test_support/results_page.h"
#include "helpers/volume_census.h"

using std::chrono::milliseconds;

namespace {

const int64_t SOCKET_LIMIT_MS = 400;
// Far beyond any limit the client sets itself, and beyond the slowest run of a
// sanitizer build on a loaded machine (the endless body is 8 MiB): only a hang
// reaches it.
const std::chrono::seconds HANG(120);
const int PAGE_HITS = 3;
const size_t BODY_CAP = 8 * 1024 * 1024;
const size_t ENDLESS_PIECE = 256 * 1024;

std::string good_page()
{
	return results_page(1, numbered_hits(PAGE_HITS));
}

// More body than the client takes, then the connection is held open.
loopback_script endless_body()
{
	loopback_script script{{{"HTTP/1.0 200 OK\r\n\r\n" + good_page(), milliseconds(0)}},
		loopback_ending::silence};
	for (size_t sent = 0; sent <= BODY_CAP; sent += ENDLESS_PIECE)
		script.chunks.push_back({std::string(ENDLESS_PIECE, 'x'), milliseconds(0)});
	return script;
}

// The header and some of the body, more of it a moment later (so the client is
// reading the body by then), then a reset.
loopback_script reset_in_the_body()
{
	const std::string whole = http_ok(good_page());
	size_t body = whole.find("<html>");
	return loopback_script{{{whole.substr(0, body + 10), milliseconds(0)},
				       {whole.substr(body + 10, 100), milliseconds(100)}},
		loopback_ending::reset};
}

struct hostile_case {
	const char *name;
	loopback_script script;
	int32 status;
	std::string line;  // a diagnostic line the search must log
	std::vector<std::string> bookmarks;  // what a search that goes through makes
};

void PrintTo(const hostile_case &c, std::ostream *out)
{
	*out << c.name;
}

// A page whose titles carry bytes that are no UTF-8, a reference to NUL and,
// in the third, a NUL byte itself.
std::string page_with_bad_titles()
{
	std::string page = results_page(1,
		{{"http://a.invalid/", "caf\xc3 \xff\xfe ok", "", ""},
			{"http://b.invalid/", "ends here&#00;not this", "", ""},
			{"http://c.invalid/", "before NUL after", "", ""}});
	page.replace(page.find(" NUL "), 5, std::string(1, '\0'));
	return page;
}

// The header a byte at a time, each after a pause, then the body at once.
loopback_script trickled_header()
{
	const std::string whole = http_ok(good_page());
	size_t body = whole.find("<html>");
	loopback_script script = loopback_script::pieces(whole.substr(0, body), 1, milliseconds(2));
	script.chunks.push_back({whole.substr(body), milliseconds(0)});
	return script;
}

std::vector<hostile_case> hostile_cases()
{
	return {
		{"header_trickled_a_byte_at_a_time", trickled_header(), B_OK, "read(sock) = 1\n",
			{"Hit 1", "Hit 2", "Hit 3"}},
		{"no_header_separator",
			loopback_script::whole(
				"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n" + good_page()),
			B_NO_MEMORY, "sorvex_request: http_get: error 0x80000000\n", {}},
		{"endless_body", endless_body(), B_HOST_EMSGSIZE,
			"sorvexfs: http: WARNING: response body longer than 8388608 bytes, dropped\n",
			{}},
		{"silent_server", loopback_script::silent(), B_HOST_ETIMEDOUT,
			"sorvexfs: http: WARNING: no answer from the server in time (read)\n", {}},
		{"reset_in_the_body", reset_in_the_body(), B_HOST_ECONNRESET,
			"sorvex_request: http_get: error 0x8000701d\n", {}},
		{"redirect",
			loopback_script::whole(
				"HTTP/1.1 302 Found\r\nLocation: http://elsewhere.invalid/\r\n\r\n"),
			B_NO_MEMORY, "REQ: 302\n", {}},
		// The volume knows no character set: the bytes become the name as they
		// are. "&#00;" decodes to a NUL, where the title ends; a NUL in the page
		// ends the page, so the hit it stands in is cut short and dropped.
		{"invalid_utf8_and_nuls_in_titles",
			loopback_script::whole(http_ok(page_with_bad_titles())), B_OK,
			"sorvexfs: parse_html: parsing...\n", {"caf\xc3 \xff\xfe ok", "ends here"}},
	};
}

std::string case_name(const ::testing::TestParamInfo<hostile_case> &info)
{
	return info.param.name;
}

}  // namespace

class hostile_server_test : public query_test, public ::testing::WithParamInterface<hostile_case> {
protected:
	void SetUp() override
	{
		query_test::SetUp();
		saved_limit = socket_timeout_ms();
		socket_set_timeout_ms(SOCKET_LIMIT_MS);
	}

	void TearDown() override
	{
		socket_set_timeout_ms(saved_limit);
		query_test::TearDown();
	}

	int64_t saved_limit = 0;
};

TEST_P(hostile_server_test, gives_a_clear_status_and_the_volume_goes_on)
{
	const hostile_case &c = GetParam();
	const std::vector<std::string> listing = list_names(root);
	serve({c.script});
	debug_log_keep(true);  // the lines are read back
	debug_log_clear();
	std::vector<vfs_entry> entries;
	auto started = std::chrono::steady_clock::now();
	int32 status = run_query(predicate_for("hostile"), &entries);
	EXPECT_LT(std::chrono::steady_clock::now() - started, HANG) << "no hang";

	EXPECT_EQ(status_name(status), status_name(c.status));
	EXPECT_TRUE(debug_log_contains(c.line)) << "missing line: " << c.line;
	std::vector<std::string> names;
	for (const vfs_entry &entry : entries)
		names.push_back(entry.name);
	EXPECT_EQ(names, c.bookmarks);
	if (status != B_OK) {
		EXPECT_EQ(list_names(root), listing) << "a failed search leaves no folder";
	}
	expect_consistent(vid, c.name);

	serve_page(good_page());
	std::vector<vfs_entry> next;
	EXPECT_EQ(run_query(predicate_for("after the hostile one"), &next), B_OK);
	EXPECT_EQ(next.size(), (size_t)PAGE_HITS) << "the volume still searches";
}

INSTANTIATE_TEST_SUITE_P(servers, hostile_server_test, ::testing::ValuesIn(hostile_cases()),
	case_name);
