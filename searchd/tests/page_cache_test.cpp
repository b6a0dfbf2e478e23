// The page cache seen from outside: a service that keeps pages answers
// every request byte for byte (but the seconds a search took and the Date
// line, which differ between any two answers) and logs it as one that
// keeps none, over many random requests of every kind; answers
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
const int DOCUMENTS = 500;
const int TOPICS = 40;
const int ROUNDS = 60;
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
	// A few topics' words each, rarer than the vocabulary's: what a
	// similar-pages search looks for.
	auto topics = [&] {
		std::string text;
		for (int t = 0; t < 3; ++t)
			text += " topic" + std::to_string(random() % TOPICS);
		return text;
	};
	std::vector<document> docs;
	for (int i = 0; i < DOCUMENTS; ++i)
		docs.push_back({"https://cache.example/" + std::to_string(i),
			words(1 + random() % 5), words(random() % 120) + topics()});
	return docs;
}

// A request of any kind the service answers, most of them for results
// pages: words or similar pages, HTML or RSS, any size and start, from a
// client that names a host or none, a few refused.
struct request {
	std::string method = "GET";
	std::string num;
	std::string asked;  // "q=WORDS" or "similar=ID"
	std::string start;  // empty: none
	bool rss = false;
	bool host = false;

	std::string text() const
	{
		std::string target = "/search?hl=en&num=" + num + "&" + asked +
			(rss ? "&format=rss" : "") + (start.empty() ? "" : "&start=" + start);
		return method + " " + target + " HTTP/1.1\r\n" +
			(host ? "Host: other.example:81\r\n" : "") + "\r\n";
	}
};

std::string random_num(std::mt19937 &random)
{
	static const char *const NUMS[] = {"1", "10", "50", "200", "1000", "0", "77"};
	return random() % 4 ? NUMS[random() % 7] : std::to_string(1 + random() % 1000);
}

std::string random_start(std::mt19937 &random)
{
	return random() % 3 ? "" : std::to_string(random() % 800);
}

request random_request(std::mt19937 &random)
{
	request r;
	r.num = random_num(random);
	if (random() % 3 == 0) {
		r.asked = "similar=" + std::to_string(1 + random() % (DOCUMENTS + 5));
	} else {
		r.asked = "q=" + form_encode(VOCABULARY[random() % VOCABULARY.size()]);
		if (random() % 3 == 0)
			r.asked += "+OR+" + form_encode(VOCABULARY[random() % VOCABULARY.size()]);
		r.rss = random() % 6 == 0;
	}
	r.start = random_start(random);
	r.method = random() % 8 == 0 ? "HEAD" : "GET";
	r.host = random() % 2;
	return r;
}

// The request with one of its parts changed: a neighbour whose page
// differs in that part alone.
request neighbour(request r, std::mt19937 &random)
{
	switch (random() % 5) {
	case 0: r.num = random_num(random); break;
	case 1: r.start = random_start(random); break;
	case 2: r.rss = !r.rss; break;
	case 3: r.method = r.method == "GET" ? "HEAD" : "GET"; break;
	default: r.host = !r.host; break;
	}
	return r;
}

// The text with what stands between each `start` and the next `stop`
// after it said as `instead`, where `fits` takes it. By hand: a regular
// expression over a page of a thousand hits takes a minute in a
// sanitizer's build.
std::string masked(std::string text, const std::string &start, const std::string &stop,
	const std::string &instead, bool (*fits)(const std::string &))
{
	for (size_t at = text.find(start); at != std::string::npos; at = text.find(start, at + 1)) {
		size_t from = at + start.size(), end = text.find(stop, from);
		if (end == std::string::npos)
			break;
		if (fits(text.substr(from, end - from)))
			text.replace(from, end - from, instead);
	}
	return text;
}

// Seconds as a results page says them: "0.012".
bool is_seconds(const std::string &text)
{
	static const std::regex seconds("[0-9]+\\.[0-9]{3}");
	return std::regex_match(text, seconds);
}

bool is_anything(const std::string &)
{
	return true;
}

// What may differ between two answers of the same page: the time the
// search took and the date.
std::string timeless(const std::string &answer)
{
	std::string out = masked(answer, "(<b>", "</b> seconds)", "T", is_seconds);
	return masked(out, "\r\nDate: ", "\r\n", "D", is_anything);
}

// A log line without its times: when it was written, and how long the
// request took.
std::string timeless_line(const std::string &line)
{
	static const std::regex log_times("^[^ ]+ |\\[[^\\]]*\\]|\\([0-9.]+ ms\\)$");
	return std::regex_replace(line, log_times, "");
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
			lines.push_back(timeless_line(line));
			debug_next = true;
		} else if (debug_next && line.find(" debug 127.0.0.1 ") != std::string::npos) {
			lines.back() += "\n" + timeless_line(line);
			debug_next = false;
		}
	}
	return lines;
}

// A service on a few threads (a sanitizer's build starts each slowly),
// keeping up to `bytes` of pages.
searchd::server_options keeping(size_t bytes)
{
	searchd::server_options options;
	options.threads = 4;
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
	for (int i = 0; i < ROUNDS; ++i) {
		// Each with its neighbours, which a cache that missed a part of a
		// page's key would answer with its page.
		request first = random_request(random);
		for (const request &asked :
			{first, neighbour(first, random), neighbour(first, random)}) {
			std::string want = answer_of(fresh, asked.text());
			ASSERT_NE(want, "") << asked.text();
			// The first makes the page (unless asked before), the
			// second has it kept.
			EXPECT_EQ(difference(answer_of(kept, asked.text()), want), "")
				<< asked.text();
			EXPECT_EQ(difference(answer_of(kept, asked.text()), want), "")
				<< asked.text();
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
