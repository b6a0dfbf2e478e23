// The service over a raw socket, as the volume and browsers reach it: the
// volume's exact request, the results page's markup, escaping, num limits,
// the cached and similar pages, and malformed requests, each answered 4xx
// or 505 before the close and logged once, with the server still serving
// afterwards.
#include <gtest/gtest.h>
#include <regex>

#include "request_head.h"
#include "searchd_fixture.h"

namespace {

using searchd_test::count_of;
using searchd_test::exchange;
using searchd_test::hit_entries;
using searchd_test::raw_reply;
using searchd_test::volume_request;

const std::string SEARCH = "/search?hl=en&ie=UTF-8&oe=UTF-8";
const char HIT_MARKER[] = "<p class=g><a class=l href=\"";
const char LINK_MARKER[] = " <a class=fl href=\"";

// SetUp starts a server for each test, so log_lines() begins without the requests of earlier
// tests. Tests that send several requests still have to note the line count before each one.
class Service : public searchd_test::indexed_suite {
protected:
	void SetUp() override
	{
		service = std::make_unique<searchd_test::served_index>(index_path(), 1);
	}

	// The query is appended as it stands, so callers write it already encoded, as in
	// `q=kernel+module`.
	raw_reply search(const std::string &query) { return service->get(SEARCH + "&" + query); }

	// An ordinary search with a known answer of two hits. It adds an access line of its own, so
	// tests that count log lines read the log before calling this, or count its line in.
	void expect_still_serving()
	{
		raw_reply reply = search("num=5&q=kernel");
		EXPECT_EQ(reply.status(), 200);
		EXPECT_EQ(hit_entries(reply.body()).size(), 2u);
	}

	// What the service's own links begin with when the request names no usable host.
	std::string base() { return "http://127.0.0.1:" + std::to_string(service->port()); }

	std::unique_ptr<searchd_test::served_index> service;
};

// The text between `start` and the next `end` after it, from `from`.
std::string between(const std::string &text, const std::string &start, const std::string &end,
	size_t from = 0)
{
	size_t at = text.find(start, from);
	// A missing `start`, a missing `end` and an empty text between them all give "". A `from` of
	// npos, left by an earlier find that failed, also ends here, so a missing link shows up as a
	// failed comparison and not as an exception.
	if (at == std::string::npos)
		return "";
	at += start.size();
	size_t stop = text.find(end, at);
	return stop == std::string::npos ? "" : text.substr(at, stop - at);
}

std::string path_of(const std::string &url, const std::string &base)
{
	return url.compare(0, base.size(), base) == 0 ? url.substr(base.size()) : "";
}

TEST_F(Service, AnswersTheVolumesRequestWithAResultsPage)
{
	raw_reply reply = search("num=50&q=kernel+module");
	EXPECT_TRUE(reply.ended) << "the connection must close after the answer";
	EXPECT_EQ(reply.text.compare(0, 7, "HTTP/1."), 0);
	EXPECT_EQ(reply.status(), 200);
	EXPECT_NE(reply.text.find("\r\n\r\n"), std::string::npos);
	std::string page = reply.body();
	EXPECT_EQ(page.compare(0, 12, "<html><head>"), 0);
	EXPECT_NE(page.find("Sorvex"), std::string::npos);
	// In the check after this one, 13 is the length of `>Results <b>1`, the distance from the
	// start of the announcement to its `</b> - <b>`. If both texts were missing, npos and npos +
	// 13 would still differ, so the check could not pass by accident.
	EXPECT_NE(page.find("</head><body"), std::string::npos);
	// The first bold range on the page is the announcement.
	EXPECT_EQ(page.find("</b> - <b>"), page.find(">Results <b>1</b> - <b>2</b>") + 13);
	std::vector<std::string> hits = hit_entries(page);
	ASSERT_EQ(hits.size(), 2u);
	EXPECT_EQ(between(hits[0], HIT_MARKER, "\">"), "https://example.org/kernel-modules");
	// The first `">` in an entry closes the hit's own link, so what follows up to `</a>` is the
	// title. "modules" is bold although the query said "module": the marking does not depend on
	// the exact spelling.
	EXPECT_EQ(between(hits[0], "\">", "</a>"), "Writing <b>kernel</b> <b>modules</b>");
	EXPECT_EQ(between(hits[1], HIT_MARKER, "\">"), "https://example.org/scheduler");
	for (const std::string &hit : hits) {
		ASSERT_EQ(count_of(hit, LINK_MARKER), 2u) << hit;
		// The entry's two small links share one marker, so they are told apart by order: the first
		// is the cached copy, the second the similar pages. Their offsets then tell between()
		// where to begin.
		size_t cached = hit.find(LINK_MARKER);
		size_t similar = hit.find(LINK_MARKER, cached + 1);
		EXPECT_EQ(between(hit, "\">", "</a>", cached), "Cached");
		EXPECT_EQ(between(hit, "\">", "</a>", similar), "Similar pages");
		EXPECT_TRUE(std::regex_match(between(hit, LINK_MARKER, "\">", cached),
			std::regex(base() + "/cache\\?id=[0-9]+")));
		// The similar link carries on the num=50 of this request, so the next page is as long as
		// this one. Document numbers are matched as digits only, since they depend on how the
		// index was built.
		EXPECT_TRUE(std::regex_match(between(hit, LINK_MARKER, "\">", similar),
			std::regex(base() + "/search\\?hl=en&num=50&similar=[0-9]+")));
	}
}

TEST_F(Service, AnnouncesTheRanksShownAndAnswersNoMatchWithAnEmptyPage)
{
	// `start` counts from zero: twelve documents match "page", so start=10 shows ranks 11 and 12,
	// two hits although num allows five.
	std::string page = search("num=5&start=10&q=page").body();
	EXPECT_NE(page.find(">Results <b>11</b> - <b>12</b> of about <b>12</b>"),
		std::string::npos);
	EXPECT_EQ(hit_entries(page).size(), 2u);

	raw_reply none = search("num=5&q=zeppelin");
	EXPECT_EQ(none.status(), 200);
	EXPECT_NE(none.body().find(">Results <b>0</b> - <b>0</b>"), std::string::npos);
	EXPECT_TRUE(hit_entries(none.body()).empty());

	// A start past the last match is no error. The range falls back to 0 - 0, but the total still
	// says 12, unlike a search that matches nothing.
	raw_reply past_the_end = search("num=5&start=20000&q=page");
	EXPECT_EQ(past_the_end.status(), 200);
	EXPECT_NE(past_the_end.body().find(">Results <b>0</b> - <b>0</b> of about <b>12</b>"),
		std::string::npos)
		<< past_the_end.body();
	EXPECT_TRUE(hit_entries(past_the_end.body()).empty());
}

TEST_F(Service, ServesATargetInAbsoluteFormAsItsPath)
{
	struct row {
		const char *target;
		int status;
		size_t hits;
	};
	const row rows[] = {
		{"http://x/search?num=5&q=kernel", 200, 2},
		{"HTTPS://127.0.0.1:8080/search?num=5&q=kernel", 200, 2},
		{"http://x?q=kernel", 200, 0},  // the home page
		{"http://x/admin", 404, 0},
		{"ftp://x/search?q=kernel", 404, 0},
	};
	for (const row &r : rows) {
		raw_reply reply = service->get(r.target);
		EXPECT_EQ(reply.status(), r.status) << r.target;
		EXPECT_EQ(hit_entries(reply.body()).size(), r.hits) << r.target;
	}
}

TEST_F(Service, ShowsAtMostNumHits)
{
	struct row {
		const char *name;
		std::string query;
		size_t hits;
	};
	// All twelve documents match "page", so the smaller limits cut the list and 1000 shows
	// everything there is. Without num the page holds ten.
	const row rows[] = {
		{"one", "num=1&q=page", 1},
		{"five", "num=5&q=page", 5},
		{"the most allowed", "num=1000&q=page", 12},
		{"default", "q=page", 10},
	};
	for (const row &r : rows)
		EXPECT_EQ(hit_entries(search(r.query).body()).size(), r.hits) << r.name;
}

TEST_F(Service, EscapesHostileTitlesSnippetsAndUrls)
{
	std::string page = search("q=hostile").body();
	std::vector<std::string> hits = hit_entries(page);
	ASSERT_EQ(hits.size(), 1u);
	const std::string &hit = hits[0];
	std::string url = between(hit, HIT_MARKER, "\">");
	// Quotes and angle brackets are percent-encoded, so the address cannot end the href attribute.
	// The `&` and the single quotes stay as they are, which is harmless inside double quotes.
	EXPECT_EQ(url, "https://example.org/evil?a=%22%3E%3Cb%3Ex%3C/b%3E&b='c'");
	std::string title = between(hit, "\">", "</a>");
	// Each character is escaped once, the ampersand included: a title that already holds the text
	// `&amp;` becomes `&amp;amp;`, so the browser shows it as it was written.
	EXPECT_EQ(title,
		"&lt;script&gt;alert(&quot;owned&quot;)&lt;/script&gt; &quot;&gt; &lt;/a&gt; &amp; &#39;quotes&#39; "
		"&amp;amp;");
	// Only the service's own markup: one hit marker, two links, no script.
	EXPECT_EQ(count_of(page, HIT_MARKER), 1u);
	EXPECT_EQ(count_of(hit, LINK_MARKER), 2u);
	// This covers the whole page, so it also holds the service to using no script of its own.
	EXPECT_EQ(page.find("<script"), std::string::npos);
}

TEST_F(Service, ServesTheCachedCopyAndSimilarPagesItLinksTo)
{
	// at(0) throws when there is no hit, which fails the test; operator[] on an empty vector would
	// be undefined behaviour.
	std::string hit = hit_entries(search("num=3&q=gardening").body()).at(0);
	size_t cached = hit.find(LINK_MARKER);
	size_t similar = hit.find(LINK_MARKER, cached + 1);
	// The test follows the links just as the page gives them, so the markup and the handlers
	// behind it are checked together. Only the host part is taken off, because get() wants a path.
	std::string cache_path = path_of(between(hit, LINK_MARKER, "\">", cached), base());
	std::string similar_path = path_of(between(hit, LINK_MARKER, "\">", similar), base());

	raw_reply copy = service->get(cache_path);
	EXPECT_EQ(copy.status(), 200);
	EXPECT_NE(copy.body().find("Plant tomatoes in spring and water the garden in the morning."),
		std::string::npos);
	EXPECT_NE(copy.body().find("href=\"https://example.org/gardening\""), std::string::npos);

	raw_reply like = service->get(similar_path);
	EXPECT_EQ(like.status(), 200);
	EXPECT_NE(like.body().find("pages similar to <b>Gardening for beginners</b>"),
		std::string::npos);
	std::vector<std::string> hits = hit_entries(like.body());
	// Without this check the loop below would pass on an empty list. The loop itself makes sure
	// that a page is not listed as similar to itself.
	ASSERT_FALSE(hits.empty());
	for (const std::string &h : hits)
		EXPECT_NE(between(h, HIT_MARKER, "\">"), "https://example.org/gardening");

	// With no offset, between() takes the first small link of the entry, the cached copy. The
	// stored text of this document imitates a hit entry; it has to come out escaped, or a client
	// looking for `<p class=g>` would count a hit that is not there.
	std::string hostile = hit_entries(search("q=hostile").body()).at(0);
	std::string hostile_copy =
		service->get(path_of(between(hostile, LINK_MARKER, "\">"), base())).body();
	EXPECT_NE(hostile_copy.find(
			  "&lt;p class=g&gt;&lt;a class=l href=&quot;x&quot;&gt;fake hit"),
		std::string::npos);
	EXPECT_EQ(count_of(hostile_copy, "<p class=g>"), 0u);
}

TEST_F(Service, LinksThroughTheHostTheClientNamed)
{
	// The links are built from the Host header, so they work for a client that reached the service
	// under another name or port.
	raw_reply reply = exchange(service->port(),
		"GET /search?q=fox HTTP/1.1\r\nHost: search.example:8080\r\n\r\n");
	EXPECT_NE(reply.body().find("href=\"http://search.example:8080/cache?id="),
		std::string::npos);
	// This Host holds a quote and angle brackets that would break out of the href. It is not
	// copied into the page: the links fall back to the address the server listens on, and the
	// request is still answered.
	raw_reply forged =
		exchange(service->port(), "GET /search?q=fox HTTP/1.1\r\nHost: a\"><b>\r\n\r\n");
	EXPECT_NE(forged.body().find("href=\"" + base() + "/cache?id="), std::string::npos);
}

TEST_F(Service, RefusesBadRequestsAndGoesOnServing)
{
	struct row {
		const char *name;
		std::string target;
		int status;
	};
	// A value that cannot be read is 400, a well-formed number with no document behind it 404.
	// `+++` decodes to three spaces and counts as no query. 1001 is one above the most allowed,
	// and the huge num does not fit in 64 bits. `%FF%FE` is properly escaped, but those bytes
	// cannot occur in UTF-8. A phrase left open is searched all the same.
	const row rows[] = {
		{"missing q", SEARCH + "&num=5", 400},
		{"blank q", SEARCH + "&num=5&q=+++", 400},
		{"num zero", SEARCH + "&num=0&q=fox", 400},
		{"num above the most", SEARCH + "&num=1001&q=fox", 400},
		{"huge num", SEARCH + "&num=99999999999999999999999&q=fox", 400},
		{"num not a number", SEARCH + "&num=ten&q=fox", 400},
		{"negative start", SEARCH + "&start=-1&q=fox", 400},
		{"bad escape", SEARCH + "&q=fox%zz", 400},
		{"escape cut short", SEARCH + "&q=fox%4", 400},
		{"lone percent", SEARCH + "&q=%", 400},
		{"bad escape in a name", SEARCH + "&%g1=2&q=fox", 400},
		{"bad escape in the path", "/sea%rch?q=fox", 400},
		{"not UTF-8", SEARCH + "&q=%FF%FE", 400},
		{"unbalanced query", SEARCH + "&q=%22open+phrase", 200},
		{"similar not a number", SEARCH + "&similar=abc", 400},
		{"similar to nothing", SEARCH + "&similar=9999", 404},
		{"cache without id", "/cache", 400},
		{"cache of nothing", "/cache?id=9999", 404},
		{"unknown path", "/admin", 404},
		{"home page", "/", 200},
	};
	for (const row &r : rows) {
		raw_reply reply = service->get(r.target);
		EXPECT_EQ(reply.status(), r.status) << r.name;
		EXPECT_TRUE(reply.ended) << r.name;
	}
	// The path and query would do for a GET, so the 405 is owed to the method alone. These
	// requests end their lines with a bare LF, which the service accepts.
	EXPECT_EQ(exchange(service->port(), "POST /search?q=fox HTTP/1.0\nContent-Length: 0\n\n")
			  .status(),
		405);
	// HEAD is answered with the status a GET would get, but nothing may follow the blank line.
	raw_reply head = exchange(service->port(), "HEAD /search?q=fox HTTP/1.0\n\n");
	EXPECT_EQ(head.status(), 200);
	EXPECT_EQ(head.body(), "");
	expect_still_serving();
}

// The access lines among `lines` from `from` on.
std::vector<std::string> access_lines(const std::vector<std::string> &lines, size_t from)
{
	std::vector<std::string> access;
	// `from` is a line count taken before the request, so it is the index of the first line
	// written since. Both marks are needed: the debug line about a search has the address but
	// neither " info " nor " - - [".
	for (size_t i = from; i < lines.size(); ++i)
		if (lines[i].find(" info ") != std::string::npos &&
			lines[i].find(" - - [") != std::string::npos)
			access.push_back(lines[i]);
	return access;
}

// A head of exactly `bytes`, the volume's request filled out with one header.
std::string head_of(size_t bytes)
{
	std::string start = "GET /search?q=a HTTP/1.0\nX-Filler: ", end = "\n\n";
	// The filler takes what the fixed parts leave: they need 37 bytes, so head_of(100) has 63 of
	// `f`. `bytes` must be at least 37; below that the unsigned subtraction wraps round and
	// std::string throws.
	return start + std::string(bytes - start.size() - end.size(), 'f') + end;
}

// A whole request with `count` header lines. The names are numbered, X-0, X-1 and so on, so no
// header repeats and the count alone decides the answer.
std::string header_lines(unsigned count)
{
	std::string lines;
	for (unsigned i = 0; i < count; ++i)
		lines += "X-" + std::to_string(i) + ": y\n";
	return "GET /search?q=a HTTP/1.0\n" + lines + "\n";
}

TEST_F(Service, AnswersEveryMalformedRequestBeforeTheCloseAndLogsItOnce)
{
	struct row {
		const char *name;
		std::string request;
		// True ends the sending side after the request, so a head left unfinished is known to be
		// so and gets 400. False leaves the connection open, and the server has to give up waiting
		// with 408.
		bool half_close;
		int status;
		// It ends with the status and a space, which leaves the size after it unchecked.
		std::string logged;  // the access line's request field and status
	};
	// Used both in the requests and in the expected log text, so the two stay in step.
	const std::string fox = "GET /search?q=a HTTP/1.0";
	// The log splits the request line at its first two spaces and writes `-` for an empty part.
	// Two spaces after GET therefore give the method GET, the target `-` and the rest `/search?q=a
	// HTTP/1.0`. Control bytes appear as \x09 and the like. Each limit on the head is tried at its
	// value, answered 200, and one past it, answered 431; a request line that is too long has its
	// own status, 414.
	const row rows[] = {
		{"leading space", " " + fox + "\n\n", false, 400,
			"\"- GET /search?q=a HTTP/1.0\" 400 "},
		{"tabs in the request line", "GET\t/search?q=a\tHTTP/1.0\n\n", false, 400,
			"\"GET\\x09/search?q=a\\x09HTTP/1.0 - -\" 400 "},
		{"tab in the target", "GET /search?q=a\tb HTTP/1.0\n\n", false, 400,
			"\"GET /search?q=a\\x09b HTTP/1.0\" 400 "},
		{"bare method", "GET\n\n", false, 400, "\"GET - -\" 400 "},
		{"bare method, then the end", "GET\n", true, 400, "\"GET - -\" 400 "},
		{"no version", "GET /search?q=a\n\n", false, 400, "\"GET /search?q=a -\" 400 "},
		{"two spaces", "GET  /search?q=a HTTP/1.0\n\n", false, 400,
			"\"GET - /search?q=a HTTP/1.0\" 400 "},
		{"binary noise", std::string("\x01\x02\x7f hello\n\n", 11), false, 400,
			"\"\\x01\\x02\\x7f hello -\" 400 "},
		{"header cut off by the end", fox + "\nUser-Agent: Sorv", true, 400,
			"\"" + fox + "\" 400 "},
		{"no blank line before the end", fox + "\nUser-Agent: SorvexFS/0.1\n", true, 400,
			"\"" + fox + "\" 400 "},
		{"no blank line, client waits", fox + "\nUser-Agent: SorvexFS/0.1\n", false, 408,
			"\"" + fox + "\" 408 "},
		{"request line cut off, client waits", "GET /sea", false, 408,
			"\"GET /sea -\" 408 "},
		{"bare CR line ends", fox + "\rUser-Agent: x\r\r", false, 400,
			"\"GET /search?q=a HTTP/1.0\\x0dUser-Agent: x\\x0d\" 400 "},
		{"bare CR, then the end", fox + "\r\r", true, 400,
			"\"GET /search?q=a HTTP/1.0\\x0d\" 400 "},
		{"bare CR in a header line", fox + "\nUser-Agent: a\rb\n\n", false, 400,
			"\"" + fox + "\" 400 "},
		{"blank lines, then nothing", "\r\n\r\n\n", false, 408, "\"- - -\" 408 "},
		{"blank lines, then the end", "\r\n", true, 400, "\"- - -\" 400 "},
		{"nothing, client waits", "", false, 408, "\"- - -\" 408 "},
		{"blank lines before a request", "\r\n\n" + fox + "\n\n", false, 200,
			"\"" + fox + "\" 200 "},
		{"long request line", volume_request("/search?q=" + std::string(100000, 'a')),
			false, 414, "\" 414 "},
		{"long header", fox + "\nX-Filler: " + std::string(100000, 'b') + "\n\n", false,
			431, "\"" + fox + "\" 431 "},
		{"the longest header", head_of(searchd::REQUEST_HEAD_BYTES_MAX), false, 200,
			"\"" + fox + "\" 200 "},
		{"one byte more", head_of(searchd::REQUEST_HEAD_BYTES_MAX + 1), false, 431,
			"\"" + fox + "\" 431 "},
		{"the most header lines", header_lines(searchd::REQUEST_HEADER_FIELDS_MAX), false,
			200, "\"" + fox + "\" 200 "},
		{"one header line more", header_lines(searchd::REQUEST_HEADER_FIELDS_MAX + 1),
			false, 431, "\"" + fox + "\" 431 "},
		{"header line without colon", fox + "\nUser-Agent SorvexFS\n\n", false, 400,
			"\"" + fox + "\" 400 "},
		{"space before the colon", fox + "\nUser-Agent : SorvexFS\n\n", false, 400,
			"\"" + fox + "\" 400 "},
		{"folded header line", fox + "\nUser-Agent: a\n b\n\n", false, 400,
			"\"" + fox + "\" 400 "},
		{"control byte in a value", fox + "\nUser-Agent: a\x1b[2J\n\n", false, 400,
			"\"" + fox + "\" 400 "},
		{"another HTTP version", "GET /search?q=a HTTP/2.0\n\n", false, 505,
			"\"GET /search?q=a HTTP/2.0\" 505 "},
		{"no HTTP version", "GET /search?q=a FTP/1.0\n\n", false, 400,
			"\"GET /search?q=a FTP/1.0\" 400 "},
		{"body length not a number", fox + "\nContent-Length: 12a\n\n", false, 400,
			"\"" + fox + "\" 400 "},
		{"body too long to take",
			"POST /search?q=a HTTP/1.1\nHost: x\nContent-Length: "
			"99999999999999999999999\n\n",
			false, 413, "\"POST /search?q=a HTTP/1.1\" 413 "},
	};
	for (const row &r : rows) {
		// Counted anew for each row, because the row before and its closing search have both added
		// lines.
		size_t before = service->log_lines().size();
		raw_reply reply = exchange(service->port(), r.request, r.half_close, 5000);
		EXPECT_EQ(reply.status(), r.status) << r.name << ": " << reply.text.substr(0, 200);
		EXPECT_TRUE(reply.ended) << r.name;
		// Read before expect_still_serving(), whose search would add a second access line.
		std::vector<std::string> access = access_lines(service->log_lines(), before);
		ASSERT_EQ(access.size(), 1u) << r.name;
		EXPECT_NE(access[0].find(r.logged), std::string::npos)
			<< r.name << ": " << access[0];
		expect_still_serving();
	}
}

TEST_F(Service, LeavesNoAccessLineForAConnectionThatEndsWithoutAByte)
{
	size_t before = service->log_lines().size();
	raw_reply reply = exchange(service->port(), "", true);
	EXPECT_TRUE(reply.ended);
	EXPECT_EQ(reply.text, "");
	expect_still_serving();
	// The search logs one line, so a line for the empty connection would make two.
	EXPECT_EQ(access_lines(service->log_lines(), before).size(), 1u) << "the search's alone";
}

TEST_F(Service, QuotesEveryFieldOfTheAccessLineAsCommonLogFormatExpects)
{
	struct row {
		const char *name;
		std::string request;
		const char *logged;
	};
	// Quotes and backslashes get a backslash in front, and control bytes and bytes past ASCII are
	// written as \x and two digits, so one request stays one line and its quoted field has a clear
	// end. The é is two bytes in UTF-8 and gives two escapes. A control byte in the method is
	// malformed, 400, while FOO is well formed but not served, 405.
	const row rows[] = {
		{"escape sequence and quote in the method",
			"G\x1b[2J\"ET /search?q=fox HTTP/1.0\n\n",
			"\"G\\x1b[2J\\\"ET /search?q=fox HTTP/1.0\" 400 "},
		{"a method of its own", "FOO /search?q=fox HTTP/1.0\n\n",
			"\"FOO /search?q=fox HTTP/1.0\" 405 "},
		{"quote and backslash in the target", "GET /search?q=a\"b\\c HTTP/1.0\n\n",
			"\"GET /search?q=a\\\"b\\\\c HTTP/1.0\" 200 "},
		{"byte past ASCII in the target", "GET /search?q=caf\xc3\xa9 HTTP/1.0\n\n",
			"\"GET /search?q=caf\\xc3\\xa9 HTTP/1.0\" 200 "},
	};
	for (const row &r : rows) {
		size_t before = service->log_lines().size();
		exchange(service->port(), r.request);
		std::vector<std::string> lines = service->log_lines();
		// The access line is the first one a request writes, so it stands at index `before`. The
		// assertion keeps that index within the vector.
		ASSERT_GT(lines.size(), before) << r.name;
		EXPECT_NE(lines[before].find(r.logged), std::string::npos)
			<< r.name << ": " << lines[before];
	}
}

TEST_F(Service, LogsEachRequestInCommonLogFormatAndTheSearchAtDebugLevel)
{
	raw_reply reply = search("num=3&q=tomatoes");
	std::vector<std::string> lines = service->log_lines();
	// One search writes two lines: the access line at info level, then the details of the search
	// at debug level.
	ASSERT_EQ(lines.size(), 2u);
	const std::string stamp =
		"^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z ";
	// The last number must equal the bytes of the body as received, without the head. The `.*`
	// passes over the parameters that search() puts in front.
	EXPECT_TRUE(std::regex_match(lines[0],
		std::regex(stamp +
			"info 127\\.0\\.0\\.1 - - \\[[0-9]{2}/[A-Z][a-z]{2}/[0-9]{4}"
			"(:[0-9]{2}){3} \\+0000\\] \"GET /search\\?.*q=tomatoes HTTP/1\\.0\" "
			"200 " +
			std::to_string(reply.body().size()))))
		<< lines[0];
	// The time taken differs from run to run, so only its form is checked. `start=0` is logged
	// although the request did not give it.
	EXPECT_TRUE(std::regex_match(lines[1],
		std::regex(stamp +
			"debug 127\\.0\\.0\\.1 \"GET /search\\?.*q=tomatoes HTTP/1\\.0\" "
			"200 q=\"tomatoes\" num=3 start=0: 3 hits of about 3 \\([0-9.]+ ms\\)$")))
		<< lines[1];
}

}  // namespace
