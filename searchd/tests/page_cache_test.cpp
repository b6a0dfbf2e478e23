// The page cache seen from outside: a service that keeps pages answers
// every request byte for byte (but the seconds a search took) and logs it
// as one that keeps none, over many random requests of every kind; answers
// of one page share one text; and a change of the index, in place or by a
// rebuild swapped in, is answered at once, never with a kept page of the
// index before it.
#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <regex>

#include "index_writer.h"
#include "page_cache.h"
#include "router.h"
#include "searchd_fixture.h"
#include "text/text_util.h"

namespace {

using searchd_test::exchange;
using searchd_test::hit_entries;
using searchd_test::raw_reply;
using searchd_test::scratch_dir;

const std::vector<std::string> VOCABULARY = {"river", "rivers", "stone", "Stony", "café", "<b>",
	"a&b", "light", "lights", "x9", "naïve", "window", "rocket", "ice", "\"quoted\""};
const int DOCUMENTS = 700;
const int REQUESTS = 80;
const char BASE_URL[] = "http://127.0.0.1:8080";

struct document {
	std::string url, title, text;
};

// Writes `docs` to the index at `dir`: in place when it holds an index of
// the same source, else (or with `rebuild`) as a new index swapped in.
void write_index(const std::string &dir, const std::vector<document> &docs, bool rebuild)
{
	searchd::index_source source{"page cache test", "", true};
	searchd::index_writer writer(
		dir, [](const std::string &, searchd::progress_kind) {}, source, rebuild);
	for (const document &doc : docs)
		if (!writer.unchanged(doc.url, "1"))
			writer.add({doc.url, doc.title, doc.text, "1"});
	writer.finish();
}

std::vector<document> random_documents(std::mt19937 &random)
{
	auto words = [&](int count) {
		std::string text;
		for (int w = 0; w < count; ++w)
			text += VOCABULARY[random() % VOCABULARY.size()] +
				(w % 9 == 8 ? ". " : " ");
		return text;
	};
	std::vector<document> docs;
	for (int i = 0; i < DOCUMENTS; ++i)
		docs.push_back({"https://cache.example/" + std::to_string(i),
			words(1 + random() % 5), words(random() % 120)});
	return docs;
}

// A request line of any kind the service answers, most of them for
// results pages: words or similar pages, HTML or RSS, any size and start,
// a few refused.
std::string random_request_line(std::mt19937 &random)
{
	static const char *const NUMS[] = {"1", "10", "50", "200", "1000", "0", "77"};
	std::string target = "/search?hl=en&num=";
	target += random() % 4 ? NUMS[random() % 7] : std::to_string(1 + random() % 1000);
	if (random() % 5 == 0) {
		target += "&similar=" + std::to_string(1 + random() % (DOCUMENTS + 5));
	} else {
		std::string words = form_encode(VOCABULARY[random() % VOCABULARY.size()]);
		if (random() % 3 == 0)
			words += "+OR+" + form_encode(VOCABULARY[random() % VOCABULARY.size()]);
		target += "&q=" + words;
		if (random() % 6 == 0)
			target += "&format=rss";
	}
	if (random() % 4 == 0)
		target += "&start=" + std::to_string(random() % 800);
	const char *method = random() % 8 == 0 ? "HEAD" : "GET";
	return std::string(method) + " " + target + " HTTP/1.1\r\n";
}

// What may differ between two answers of the same page: the time the
// search took, the date, and the log's times.
std::string timeless(const std::string &text)
{
	static const std::regex seconds("<b>[0-9]+\\.[0-9]{3}</b> seconds");
	static const std::regex date("\r\nDate: [^\r]*");
	static const std::regex log_times("^[^ ]+ |\\[[^\\]]*\\]|\\([0-9.]+ ms\\)$");
	std::string out = std::regex_replace(text, seconds, "<b>T</b> seconds");
	out = std::regex_replace(out, date, "\r\nDate: D");
	return std::regex_replace(out, log_times, "");
}

// The answer of `service` to `request`, timeless, its own address in links
// (which a request without a Host line gets) said the same for every service.
std::string answer_of(const searchd_test::served_index &service, const std::string &request)
{
	std::string text = timeless(exchange(service.port(), request).text);
	std::string own = "http://127.0.0.1:" + std::to_string(service.port()) + "/";
	for (size_t at = text.find(own); at != std::string::npos; at = text.find(own, at))
		text.replace(at, own.size(), "http://SERVICE/");
	return text;
}

// Empty when the texts are the same, else where they first differ.
std::string difference(const std::string &got, const std::string &want)
{
	if (got == want)
		return "";
	size_t at = std::mismatch(got.begin(), got.begin() + std::min(got.size(), want.size()),
			    want.begin())
			    .first -
		got.begin();
	size_t from = at > 60 ? at - 60 : 0;
	return "at byte " + std::to_string(at) + ": \"" + got.substr(from, 120) + "\" where \"" +
		want.substr(from, 120) + "\" was due";
}

// The access and debug lines of each request in turn, times left out.
std::vector<std::string> request_lines(const searchd_test::served_index &service)
{
	std::vector<std::string> lines;
	bool debug_next = false;
	for (const std::string &line : service.log_lines()) {
		if (line.find(" info 127.0.0.1 ") != std::string::npos) {
			lines.push_back(timeless(line));
			debug_next = true;
		} else if (debug_next && line.find(" debug 127.0.0.1 ") != std::string::npos) {
			lines.back() += "\n" + timeless(line);
			debug_next = false;
		}
	}
	return lines;
}

searchd::server_options keeping(size_t bytes)
{
	searchd::server_options options;
	options.page_cache_bytes = bytes;
	return options;
}

TEST(PageCache, AnswersAndLogsAsAServiceThatKeepsNoPage)
{
	scratch_dir dir;
	std::mt19937 random(27);
	write_index(dir.path("index"), random_documents(random), true);
	searchd_test::served_index kept(dir.path("index"), keeping(size_t(64) << 20));
	searchd_test::served_index fresh(dir.path("index"), keeping(0));
	for (int i = 0; i < REQUESTS; ++i) {
		// Asked as the volume asks, naming no host, and naming one: the
		// links on the page differ.
		std::string line = random_request_line(random);
		std::string requests[] = {line + "\r\n", line + "Host: other.example:81\r\n\r\n"};
		if (random() % 2)
			std::swap(requests[0], requests[1]);
		for (const std::string &request : requests) {
			std::string want = answer_of(fresh, request);
			ASSERT_NE(want, "") << request;
			// The first makes the page (unless asked before), the second
			// has it kept.
			EXPECT_EQ(difference(answer_of(kept, request), want), "") << request;
			EXPECT_EQ(difference(answer_of(kept, request), want), "") << request;
		}
	}
	std::vector<std::string> want = request_lines(fresh), got = request_lines(kept);
	ASSERT_EQ(got.size(), 2 * want.size());
	for (size_t i = 0; i < got.size(); ++i)
		EXPECT_EQ(got[i], want[i / 2]) << i;
}

TEST(PageCache, AnswersOfOnePageShareItsText)
{
	scratch_dir dir;
	std::mt19937 random(11);
	write_index(dir.path("index"), random_documents(random), true);
	searchd::search_index index(dir.path("index"));
	searchd::page_cache cache(size_t(64) << 20);
	searchd::router keeping(&index, nullptr, &cache);
	searchd::router plain(&index, nullptr);
	const std::string big = "/search?q=river&num=1000";
	searchd::http_answer first = keeping.answer("GET", big, BASE_URL);
	ASSERT_EQ(first.status, 200);
	ASSERT_GT(hit_entries(first.page->after_time).size(), 300u);
	EXPECT_EQ(keeping.answer("GET", big, BASE_URL).page, first.page);
	EXPECT_EQ(keeping.answer("HEAD", big, BASE_URL).page, first.page);
	EXPECT_EQ(keeping.answer("GET", big + "&hl=en", BASE_URL).page, first.page);
	// Other parameters, another host in the links, or no cache: another page.
	EXPECT_NE(keeping.answer("GET", big + "&start=1", BASE_URL).page, first.page);
	EXPECT_NE(keeping.answer("GET", big, "http://other.example").page, first.page);
	EXPECT_NE(keeping.answer("GET", big + "&format=rss", BASE_URL).page, first.page);
	EXPECT_NE(plain.answer("GET", big, BASE_URL).page, first.page);
	// A page too big for a quarter of its cache is made anew each time.
	searchd::page_cache small(first.page->after_time.size());
	searchd::router keeping_little(&index, nullptr, &small);
	EXPECT_NE(keeping_little.answer("GET", big, BASE_URL).page,
		keeping_little.answer("GET", big, BASE_URL).page);
}

TEST(PageCache, AnIndexChangedOrSwappedIsAnsweredAtOnce)
{
	scratch_dir dir;
	const std::string index = dir.path("index");
	std::vector<document> docs = {{"https://a.example/1", "Alpha one", "alpha text"},
		{"https://a.example/2", "Alpha two", "more alpha text"}};
	write_index(index, docs, true);
	searchd::server_options options = keeping(size_t(64) << 20);
	options.threads = 1;  // one searcher, so every request sees what it sees
	searchd_test::served_index service(index, options);
	auto hits = [&] {
		raw_reply reply = service.get("/search?hl=en&num=50&q=alpha");
		EXPECT_EQ(reply.status(), 200);
		return hit_entries(reply.body()).size();
	};
	ASSERT_EQ(hits(), 2u);
	ASSERT_EQ(hits(), 2u);  // kept

	// A rebuild of as many revisions swapped in: only the index's identity tells it.
	Xapian::rev before = Xapian::Database(index).get_revision();
	docs.push_back({"https://a.example/3", "Alpha three", "alpha again"});
	write_index(index, docs, true);
	ASSERT_EQ(Xapian::Database(index).get_revision(), before);
	service.server().reopen_index();
	EXPECT_EQ(hits(), 3u);
	EXPECT_EQ(hits(), 3u);

	// The same index updated in place: its revision tells it.
	docs.push_back({"https://a.example/4", "Alpha four", "alpha at last"});
	write_index(index, docs, false);
	ASSERT_GT(Xapian::Database(index).get_revision(), before);
	service.server().reopen_index();
	EXPECT_EQ(hits(), 4u);
}

}  // namespace
