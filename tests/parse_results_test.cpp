// The results-page scanner over small hand-written pages (tests/fixtures/pages)
// and short inline texts: the records it returns, in order and field by field,
// its diagnostic lines, its refusals, and a clean heap when any allocation fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "emul/debug_log.h"
#include "emul/heap.h"
#include "emul/testing/heap.h"
#include "host/kernel.h"
#include "search/parse_sorvex_html.h"
#include "search/string_utils.h"
#include "helpers/plain_scan.h"
#include "helpers/volume_fixture.h"

namespace {

using hit = scanned_hit;

struct page_case {
	const char *name;
	std::string page;  // a fixture file under pages/, or the text itself
	int32 status;  // the hit count, or the refusal
	std::vector<hit> hits;
	std::vector<std::string> log;
	bool whole_link_fields = false;  // the hits' link field images are to be matched too
	bool excerpts = false;  // the scan takes excerpts
};

void PrintTo(const page_case &c, std::ostream *out)
{
	*out << c.name;
}

std::string case_name(const ::testing::TestParamInfo<page_case> &info)
{
	return info.param.name;
}

std::string read_page(const std::string &file)
{
	std::ifstream in(std::string(SORVEXFS_FIXTURES) + "/pages/" + file, std::ios::binary);
	EXPECT_TRUE(in.good()) << file;
	std::ostringstream text;
	text << in.rdbuf();
	return text.str();
}

void free_results(search_result *head)
{
	while (head != nullptr) {
		search_result *next = head->next;
		kfree(head);
		head = next;
	}
}

const std::string sanity_line = plain_sanity_line;

// A record is zero-filled when made: a field written once holds its text and
// then only zeros (a link field may take a second, shorter link over a first).
bool zero_after_text(const char *field, size_t size)
{
	size_t length = strnlen(field, size);
	return length < size &&
		std::all_of(field + length, field + size, [](char c) { return c == '\0'; });
}

// The bytes of the record after its last field, which only zero-filling sets.
bool zero_padding(const search_result *r)
{
	const char *end = r->similar_url + SEARCH_URL_SIZE;
	return std::all_of(end, (const char *)(r + 1), [](char c) { return c == '\0'; });
}

// Hits numbered first.. with titles and URLs that carry their number.
std::vector<hit> numbered(int32 first, int32 count, const std::string &title,
	const std::string &url)
{
	std::vector<hit> hits;
	for (int32 n = first; n < first + count; n++)
		hits.push_back({n, title + std::to_string(n), url + std::to_string(n)});
	return hits;
}

// Parses the first length bytes of text, checks status, records and log lines,
// and that the records given back leave the heap as it was. The bytes sit in a
// block of exactly that size, without a terminator, so that the address
// sanitizer catches a read past the length.
void expect_parse(const std::string &text, int32 length, const page_case &c)
{
	std::unique_ptr<char[]> body(new char[length]);  // never null, even for 0 bytes
	memcpy(body.get(), text.data(), (size_t)length);
	int64_t blocks = heap_live_blocks();
	debug_log_keep(true);  // the lines are read back
	debug_log_clear();
	search_result sentinel;
	search_result *results = &sentinel;
	int32 status = sorvex_scan_results(body.get(), length, c.excerpts, &results);
	EXPECT_EQ(status, c.status) << status_name(status);
	EXPECT_EQ(debug_log_lines(), c.log);
	if (status < 0) {
		EXPECT_EQ(results, &sentinel) << "a refusal leaves the caller's pointer alone";
		EXPECT_EQ(heap_live_blocks(), blocks);
		return;
	}
	std::vector<hit> got;
	for (search_result *r = results; r != nullptr; r = r->next) {
		got.push_back(
			{r->order, r->title, r->url, r->cache_url, r->similar_url, r->excerpt});
		if (!c.excerpts) {
			EXPECT_STREQ(r->excerpt, "") << "the excerpt is filled only when asked";
		}
		EXPECT_TRUE(zero_after_text(r->title, SEARCH_TITLE_SIZE)) << r->title;
		EXPECT_TRUE(zero_after_text(r->url, SEARCH_URL_SIZE)) << r->url;
		EXPECT_TRUE(zero_after_text(r->excerpt, SEARCH_EXCERPT_SIZE));
		EXPECT_TRUE(zero_padding(r));
		size_t at = got.size() - 1;
		if (c.whole_link_fields && at < c.hits.size()) {
			EXPECT_EQ(std::string(r->cache_url, SEARCH_URL_SIZE),
				c.hits[at].cache_field);
			EXPECT_EQ(std::string(r->similar_url, SEARCH_URL_SIZE),
				c.hits[at].similar_field);
		}
	}
	EXPECT_EQ(got, c.hits);
	free_results(results);
	EXPECT_EQ(heap_live_blocks(), blocks);
}

class fixture_page_test : public ::testing::TestWithParam<page_case> {};

TEST_P(fixture_page_test, parses)
{
	std::string text = read_page(GetParam().page);
	expect_parse(text, (int32)text.size(), GetParam());
}

const std::string cache = "http://sorvex.example/cache?";
const std::string related = "http://sorvex.example/related?";
const std::string long_url = "http://long.example/" + std::string(1080, 'p');
const std::string long_cache = cache + "u=" + std::string(1070, 'c');

// The hits of excerpts.html, with their excerpts or without.
std::vector<hit> excerpt_hits(bool excerpts)
{
	auto snip = [](const char *name, const char *title, const std::string &excerpt) {
		return hit{0, title, std::string("http://snip.example/") + name,
			cache + "u=" + title[0], related + "u=" + title[0], excerpt};
	};
	std::vector<hit> hits = {
		snip("marked", "Marked", "Tea & cakes in \xc3\xa9t\xc3\xa9 * '99"),
		// 130 two-byte characters: the cut at 255 bytes would split the 128th.
		snip("accents", "Accents",
			[] {
				std::string text;
				for (int n = 0; n < 127; n++)
					text += "\xc3\xa9";
				return text;
			}()),
		// 300 references of six bytes, more than the raw text kept.
		snip("references", "References", std::string(255, 'A')),
		snip("nul", "Decoded NUL", "before"),
		snip("open-tag", "Open tag", "kept "),
		// Its text runs into the next hit, whose URL line is no line of its own.
		{0, "No line", "http://snip.example/no-line"},
		{0, "Last", "http://snip.example/last", "", "", "the last one"},
	};
	for (size_t at = 0; at < hits.size(); at++) {
		hits[at].order = (int32)at + 1;
		if (!excerpts)
			hits[at].excerpt = "";
	}
	return hits;
}

const page_case fixture_cases[] = {
	{"minimal", "minimal.html", 1,
		{{1, "Cats of the world", "http://cats.example/", cache + "q=cats",
			related + "q=cats"}},
		parsed_log(1, 1, 1)},
	{"numbered_from_the_first_number", "second_page.html", 10,
		numbered(11, 10, "Tea ", "http://tea.example/"), parsed_log(10, 11, 20)},
	{"no_hits", "no_hits.html", 0, {}, parsed_log(0, 1, 0)},
	{"more_hits_than_announced", "more_hits_than_announced.html", 12,
		numbered(1, 12, "Owl ", "http://owls.example/"), parsed_log(10, 1, 10)},
	{"fewer_hits_than_announced", "fewer_hits_than_announced.html", 3,
		numbered(1, 3, "Owl ", "http://owls.example/"), parsed_log(10, 1, 10)},
	{"leading_newline", "leading_newline.html", B_BAD_VALUE, {}, {sanity_line}},
	{"document_type_line", "doctype.html", B_BAD_VALUE, {}, {sanity_line}},
	{"missing_service_name", "missing_name.html", B_BAD_VALUE, {}, {sanity_line}},
	{"missing_body", "missing_body.html", B_BAD_VALUE, {}, {sanity_line}},
	{"missing_results", "missing_results.html", B_BAD_VALUE, {}, {sanity_line}},
	{"missing_range", "missing_range.html", B_BAD_VALUE, {}, {sanity_line}},
	{"titles", "titles.html", 8,
		{{1, "Foo & Bar", "http://titles.example/bold"},
			{2, "<em>x</em> stays", "http://titles.example/em"},
			{3, "\xc3\xa9t\xc3\xa9 '99 \xe2\x84\xa2", "http://titles.example/accents"},
			{4, "&lt;b&gt; is not a tag", "http://titles.example/once"},
			{5, "acd", "http://titles.example/nested"},
			{6, "abc", "http://titles.example/cut-raw"},
			{7, std::string(68, 'a') + "\xc3", "http://titles.example/cut-utf8"},
			{8,
				std::string(
					"Long title 01234567890123456789012345678901234567890123456789"
					"01234567890123456789")
					.substr(0, 69),
				"http://titles.example/cut-plain"}},
		parsed_log(8, 1, 8)},
	{"long_urls", "long_urls.html", 1,
		{{1, "Long addresses", long_url.substr(0, 1023), long_cache.substr(0, 1023)}},
		parsed_log(1, 1, 1)},
	{"hit_without_links_before_one_with_links", "no_links.html", 3,
		{{1, "Moss, bare", "http://moss.example/bare"},
			{2, "Moss, linked", "http://moss.example/linked", cache + "u=linked",
				related + "u=linked"},
			{3, "Moss, last", "http://moss.example/last"}},
		parsed_log(3, 1, 3, {0, 0})},
	{"second_link_search_beyond_next", "one_link_then_next.html", 2,
		{{1, "Kelp A", "http://kelp.example/a", cache + "u=a"},
			{2, "Kelp B", "http://kelp.example/b", "", related + "u=b"}},
		parsed_log(2, 1, 2, {0})},
	{"third_link_not_examined", "other_link_first.html", 2,
		{{1, "Fjorder", "http://fjord.example/no", cache + "u=no"},
			{2, "Fjords of Iceland", "http://fjord.example/is", cache + "u=is",
				related + "u=is"}},
		parsed_log(2, 1, 2)},
	{"truncated_in_a_title", "truncated_title.html", 2,
		numbered(1, 2, "Rain ", "http://rain.example/"), parsed_log(10, 1, 10)},
	{"truncated_in_a_url", "truncated_url.html", 2,
		numbered(1, 2, "Rain ", "http://rain.example/"), parsed_log(10, 1, 10)},
	{"truncated_in_a_link", "truncated_link.html", 2,
		{{1, "Rain 1", "http://rain.example/1", "", related + "u=1"},
			{2, "Rain 2", "http://rain.example/2", "", related + "u=2"}},
		parsed_log(10, 1, 10, {0})},
	{"excerpts", "excerpts.html", 7, excerpt_hits(true), parsed_log(7, 1, 7), false, true},
	{"excerpts_not_asked_for", "excerpts.html", 7, excerpt_hits(false), parsed_log(7, 1, 7)},
};

INSTANTIATE_TEST_SUITE_P(pages, fixture_page_test, ::testing::ValuesIn(fixture_cases), case_name);

// Inline texts for what a whole page would hide: the header numbers, where the
// cursor starts, and where the text ends.
const std::string head = "<html><head><title>Sorvex</title></head><body>";
const std::string hit_a = "<p class=g><a class=l href=\"http://a.example/\">A</a>";
const std::string hit_b = "<p class=g><a class=l href=\"http://b.example/\">B</a>";

class inline_page_test : public ::testing::TestWithParam<page_case> {};

TEST_P(inline_page_test, parses)
{
	expect_parse(GetParam().page, (int32)GetParam().page.size(), GetParam());
}

const page_case inline_cases[] = {
	{"numbers_without_digits_read_zero", head + ">Results <b></b> - <b>x</b>" + hit_a, 1,
		{{0, "A", "http://a.example/"}}, parsed_log(1, 0, 0)},
	{"numbers_with_space_and_sign", head + ">Results <b> +7</b> - <b>\t-3</b>" + hit_a, 1,
		{{7, "A", "http://a.example/"}}, parsed_log(-9, 7, -3)},
	{"numbers_saturate_as_a_32_bit_long",
		head + ">Results <b>99999999999</b> - <b>-99999999999</b>" + hit_a, 1,
		{{2147483647, "A", "http://a.example/"}},
		// The count wraps as the host's 32-bit long does.
		parsed_log(2, 2147483647L, -2147483648L)},
	{"last_number_searched_from_the_start",
		"<html><head><title>Sorvex <b>a</b> - <b>5</b></title></head><body>" + hit_a +
			">Results <b>3</b> - <b>4</b>" + hit_b,
		2, {{3, "A", "http://a.example/"}, {4, "B", "http://b.example/"}},
		parsed_log(3, 3, 5)},
	{"hits_before_the_last_number_skipped",
		head + hit_a + ">Results <b>1</b> - <b>1</b>" + hit_b, 1,
		{{1, "B", "http://b.example/"}}, parsed_log(1, 1, 1)},
	{"text_ends_at_its_terminator",
		head + ">Results <b>1</b> - <b>2</b>" + hit_a + std::string(1, '\0') + hit_b, 1,
		{{1, "A", "http://a.example/"}}, parsed_log(2, 1, 2)},
	{"empty_url_and_title",
		head + ">Results <b>1</b> - <b>1</b><p class=g><a class=l href=\"\"></a>", 1,
		{{1, "", ""}}, parsed_log(1, 1, 1)},
	{"title_past_the_next_hit_has_no_excerpt",
		head + ">Results <b>1</b> - <b>2</b><p class=g><a class=l href=\"u\">T " +
			"<p class=g><a class=l href=\"v\">W</a><br>x<br><span class=a>v</span>",
		2, {{1, "T <p class=g><a class=l href=\"v\">W", "u"}, {2, "W", "v", "", "", "x"}},
		parsed_log(2, 1, 2), false, true},
	{"too_short_for_the_start", "<html><head", B_BAD_VALUE, {}, {sanity_line}},
	{"empty_text", "", B_BAD_VALUE, {}, {sanity_line}},
};

INSTANTIATE_TEST_SUITE_P(texts, inline_page_test, ::testing::ValuesIn(inline_cases), case_name);

// A length short of the terminator is where the text ends: nothing after it is
// read, even when the text goes on.
TEST(parse_results, reads_no_further_than_the_length)
{
	std::string text = head + ">Results <b>1</b> - <b>2</b>" + hit_a + hit_b;
	size_t length = text.size() - hit_b.size() + 30;  // inside the second hit's URL
	expect_parse(text, (int32)length,
		{"", "", 1, {{1, "A", "http://a.example/"}}, parsed_log(2, 1, 2)});
}

TEST(parse_results, refuses_bad_arguments_before_logging)
{
	std::string text = read_page("minimal.html");
	search_result *results = nullptr;
	debug_log_keep(true);  // the lines are read back
	debug_log_clear();
	EXPECT_EQ(sorvex_parse_results(nullptr, 10, &results), B_BAD_VALUE);
	EXPECT_EQ(sorvex_parse_results(text.c_str(), (int32)text.size(), nullptr), B_BAD_VALUE);
	EXPECT_EQ(sorvex_parse_results(text.c_str(), -1, &results), B_BAD_VALUE);
	EXPECT_EQ(results, nullptr);
	EXPECT_TRUE(debug_log_lines().empty());
}

class allocation_walk_test : public ::testing::TestWithParam<const char *> {};

// Every allocation of a parse fails in turn: each run gives B_NO_MEMORY, leaves
// the caller's pointer alone and the heap as it was. A hit takes one
// allocation, its record (its title is cleaned up on the stack), and the pass
// that finds no more hits one record.
TEST_P(allocation_walk_test, every_failure_discards_everything)
{
	std::string text = read_page(GetParam());
	int64_t blocks = heap_live_blocks();
	int32 hits = -1;
	uint64_t failures = 0;
	for (uint64_t n = 1; n < 1000; n++) {
		search_result sentinel;
		search_result *results = &sentinel;
		heap_fail_nth(n);
		int32 status = sorvex_parse_results(text.c_str(), (int32)text.size(), &results);
		bool fired = heap_failure_fired();
		heap_fail_nth(0);
		if (!fired) {
			ASSERT_GT(status, 0);
			hits = status;
			free_results(results);
			break;
		}
		failures++;
		ASSERT_EQ(status, B_NO_MEMORY) << "allocation " << n;
		ASSERT_EQ(results, &sentinel) << "allocation " << n;
		ASSERT_EQ(heap_live_blocks(), blocks) << "allocation " << n;
	}
	EXPECT_EQ(failures, (uint64_t)hits + 1);
	EXPECT_EQ(heap_live_blocks(), blocks);
}

INSTANTIATE_TEST_SUITE_P(pages, allocation_walk_test,
	::testing::Values("minimal.html", "titles.html", "truncated_link.html"),
	[](const ::testing::TestParamInfo<const char *> &info) {
		std::string name = info.param;
		return name.substr(0, name.find('.'));
	});

// Title markup of random pieces: highlighting, tags that the cutting of
// another joins, references of every form (whole, cut short, unknown, a NUL,
// multi-byte replacements) and runs long enough to reach the cuts at 69 and
// 279 bytes, where a reference or a UTF-8 sequence may be split.
std::string random_title(std::mt19937 &random)
{
	static const char *const pieces[] = {"<b>", "</b>", "<", "b>", "</", "/b>", "<em>", "&amp;",
		"&", "#", ";", "&#39;", "&#039;", "&#x2a;", "&#X27;", "&#8217;", "&#00;",
		"&eacute;", "&trade;", "&nbsp;", "&quot", "&lt;b&gt;", "&unknownentity;", "x",
		"Tea ", "\xc3\xa9", "0123456789012345678",
		"abcdefghijklmnopqrstuvwxyzabcdefghijklmn"};
	std::string title;
	// Leading highlighting of up to 285 bytes puts the cut at 279 anywhere.
	if (random() % 3 == 0)
		for (int n = (int)(random() % 96); n > 0; n--)
			title += random() % 2 == 0 ? "<b>" : "</b>";
	for (int n = (int)(random() % 32); n > 0; n--)
		title += pieces[random() % (sizeof(pieces) / sizeof(pieces[0]))];
	return title;
}

// Excerpt markup of random pieces: tags whole and cut short, references that a
// tag splits, multi-byte text and references, a decoded NUL, and runs that
// reach the cut at 255 bytes, and the raw text kept, anywhere.
std::string random_excerpt(std::mt19937 &random)
{
	static const char *const pieces[] = {"<b>", "</b>", "<", ">", "<i", "&am", "p;", "&amp;",
		"&", ";", "&#00;", "&#x41;", "&eacute;", "&trade;", "&nbsp;", "\xc3\xa9",
		"\xe2\x84\xa2", "\xa9", "...", "lantern ", "0123456789abcdefghijklmnopqrstuvwxyz"};
	std::string excerpt;
	if (random() % 4 == 0) {
		const char *run = pieces[random() % (sizeof(pieces) / sizeof(pieces[0]))];
		for (int n = (int)(random() % 320); n > 0; n--)
			excerpt += run;
	}
	for (int n = (int)(random() % 24); n > 0; n--)
		excerpt += pieces[random() % (sizeof(pieces) / sizeof(pieces[0]))];
	return excerpt;
}

// Texts made of the page's fragments, pieces of them and plain text in random
// order, and pages of well-formed hits with random pieces left out.
std::string random_page(std::mt19937 &random)
{
	static const char *const soup[] = {"Sorvex", "</head><body", ">Results <b>", "</b> - <b>",
		"<p class=g><a class=l href=\"", "\">", "</a>", "<b>", "</b>",
		" <a class=fl href=\"", "Cached", "Similar pages", "Translate", "1", "-2", " 30",
		"x", "&amp;", "&#39;", "<", ">", "\"", "<p class=g>", "<a class=fl", "</", "\n",
		"<span class=a>", "<br>", "&eacute;"};
	// A null part is a random title, an empty one a random excerpt.
	static const char *const hit_parts[] = {"<p class=g><a class=l href=\"",
		"http://h.example/", "\">", nullptr, "</a>", "<br>", "", "<br><span class=a>",
		"http://h.example/</span> -", " <a class=fl href=\"", "http://c.example/", "\">",
		"Cached", "</a>", " <a class=fl href=\"", "http://s.example/", "\">",
		"Similar pages", "</a>", "\n"};
	std::string page = random() % 20 == 0 ? "<html><hea" : "<html><head>";
	if (random() % 2 == 0) {
		for (int n = (int)(random() % 80); n > 0; n--)
			page += soup[random() % (sizeof(soup) / sizeof(soup[0]))];
		return page;
	}
	page += "Sorvex</head><body>Results <b>1</b> - <b>9</b>";
	page.insert(page.find("Results"), ">");
	for (int n = (int)(random() % 12); n > 0; n--)
		for (const char *part : hit_parts)
			if (random() % 12 != 0)
				page += part == nullptr ? random_title(random)
					: *part == '\0' ? random_excerpt(random)
							: part;
	return page;
}

// Pages of hits with up to three links each, of any of the link texts, with
// addresses of random lengths on both sides of the 1023-byte cut, so that a
// field takes a second, shorter link over a first; markers are sometimes cut
// short or left out.
std::string random_link_page(std::mt19937 &random)
{
	static const char *const link_texts[] = {"Cached", "Similar pages", "Cached copy",
		"Similar", "Translate", "Cache", "", "Cached<b>x</b>"};
	static const size_t url_lengths[] = {0, 1, 7, 30, 1022, 1023, 1024, 1100};
	auto maybe = [&random](const std::string &part) {
		return random() % 16 != 0 ? part : part.substr(0, random() % (part.size() + 1));
	};
	auto url = [&random](char fill) {
		size_t length = url_lengths[random() % (sizeof(url_lengths) / sizeof(size_t))];
		return std::string(length + random() % 2, fill);
	};
	std::string page =
		"<html><head>Sorvex</head><body><p class=r>Results <b>3</b> - <b>7</b>\n";
	page.insert(page.find("Results"), ">");
	for (int n = (int)(random() % 8); n > 0; n--) {
		page += maybe("<p class=g><a class=l href=\"") + url('h') + maybe("\">") +
			random_title(random) + maybe("</a>") + "<br>excerpt" +
			maybe("<br><span class=a>") + "url</span>";
		for (int link = (int)(random() % 4); link > 0; link--)
			page += maybe(" <a class=fl href=\"") + url((char)('a' + link)) +
				maybe("\">") +
				link_texts[random() %
					(sizeof(link_texts) / sizeof(link_texts[0]))] +
				"</a>";
		page += "\n";
	}
	return page;
}

// The scanner against the plain scan, with excerpts and without: statuses,
// lines and every field of every record, link fields byte by byte; a length
// inside the text, sometimes, since what follows it must not count.
void expect_plain_results(const std::string &text, std::mt19937 &random)
{
	size_t length = random() % 4 == 0 ? random() % (text.size() + 1) : text.size();
	SCOPED_TRACE("text: " + text.substr(0, length));
	for (bool excerpts : {false, true}) {
		plain_scan expected = scan_plainly(text.substr(0, length).c_str(), excerpts);
		expect_parse(text, (int32)length,
			{"", "", expected.status, expected.hits, expected.log, true, excerpts});
	}
}

TEST(parse_results, matches_the_plain_scan_on_random_texts)
{
	std::mt19937 random(20240501);
	for (int round = 0; round < 4000 && !HasFailure(); round++)
		expect_plain_results(random_page(random), random);
}

TEST(parse_results, matches_the_plain_scan_on_pages_of_many_links)
{
	std::mt19937 random(20261222);
	for (int round = 0; round < 1500 && !HasFailure(); round++)
		expect_plain_results(random_link_page(random), random);
}

// An excerpt whose text reaches the end of its field inside a reference, a
// character or a tag: a plain run of a length about the field's, then pieces,
// some of which a tag splits or the URL line cuts short.
std::string random_cut_excerpt(std::mt19937 &random)
{
	static const char *const pieces[] = {"&amp;", "&eacute;", "&trade;", "&#x41;", "&#065;",
		"&#00;", "&nbsp;", "\xc3\xa9", "\xe2\x84\xa2", "\xf0\x9f\x98\x80", "<b>", "</b>",
		"&am<i>p;", "&eac</b>ute;", "&tr<b x=\">\">ade;", "&#x4<br>1;", "&", "&amp", "<",
		">", "y", "<span class=a", "&quot<"};
	std::string excerpt(random() % 2 == 0 ? "<br>" : "");
	excerpt += std::string(230 + random() % 32, (char)('a' + random() % 26));
	for (int n = (int)(random() % 8); n > 0; n--)
		excerpt += pieces[random() % (sizeof(pieces) / sizeof(pieces[0]))];
	return excerpt;
}

TEST(parse_results, matches_the_plain_scan_where_excerpts_meet_their_field_end)
{
	std::mt19937 random(20270102);
	for (int round = 0; round < 1500 && !HasFailure(); round++) {
		std::string page = "<html><head>Sorvex</head><body>>Results <b>1</b> - <b>4</b>";
		for (int n = (int)(random() % 4) + 1; n > 0; n--)
			page += "<p class=g><a class=l href=\"http://h.example/\">Title</a>" +
				random_cut_excerpt(random) +
				(random() % 8 != 0 ? "<br><span class=a>" : "") +
				// A reference the URL line cuts short would end here.
				(random() % 2 == 0 ? ";" : "h.example") + "</span>\n";
		expect_plain_results(page, random);
	}
}

// An excerpt whose references, tags and characters fall at every place in the
// scanner's eight-byte words: each piece after a run of 0 to 7 bytes, from an
// offset of 0 to 7, sometimes after a run that takes the text to the field's
// end; tags that hold the URL line, and references cut by a tag or by it.
std::string random_word_placed_excerpt(std::mt19937 &random)
{
	static const char *const pieces[] = {"<b>", "</b>", "<br>", "<", ">", "&amp;", "&#39;",
		"&eacute;", "&#x41;", "&#00;", "&am<b>p;", "&#3</b>9;", "&", "&amp", "\xc3\xa9",
		"\xe2\x84\xa2", "<i <span class=a>", "<b x=\">\">", "&eac<span class=a>",
		"<span class=", "12345678"};
	std::string excerpt(random() % 8, 'o');
	if (random() % 3 == 0)
		excerpt += std::string(232 + random() % 24, 'f');
	for (int n = (int)(random() % 12); n > 0; n--)
		excerpt += std::string(random() % 8, (char)('a' + random() % 26)) +
			pieces[random() % (sizeof(pieces) / sizeof(pieces[0]))];
	return excerpt;
}

TEST(parse_results, matches_the_plain_scan_wherever_excerpt_bytes_fall_in_a_word)
{
	std::mt19937 random(20270103);
	for (int round = 0; round < 3000 && !HasFailure(); round++) {
		std::string page = "<html><head>Sorvex</head><body>>Results <b>1</b> - <b>3</b>";
		for (int n = (int)(random() % 3) + 1; n > 0; n--) {
			page += "<p class=g><a class=l href=\"http://h.example/\">T</a>" +
				random_word_placed_excerpt(random);
			// The page may end in the excerpt, or in its URL line.
			if (random() % 6 != 0)
				page += "<br><span class=a>h.example</span>\n";
		}
		if (random() % 4 == 0)
			page.resize(page.size() - random() % 24);
		expect_plain_results(page, random);
	}
}

}  // namespace
