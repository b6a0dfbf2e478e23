// Titles as the volume will read them: escaped, highlighted, and cut so the
// whole of what is shown survives the reader's limits (69 bytes of text
// read from at most 279 bytes of markup) without a broken reference or a
// split character; and each hit's entry, links and URL made safe.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <random>

#include "pages.h"
#include "text/text_util.h"

namespace {

using searchd::TITLE_MARKUP_MAX;
using searchd::TITLE_TEXT_MAX;

void remove_all(std::string &text, const std::string &what)
{
	for (size_t at; (at = text.find(what)) != std::string::npos;)
		text.erase(at, what.size());
}

// What a reader keeping TITLE_MARKUP_MAX bytes of markup, dropping the bold
// tags and decoding the references sees of a title.
std::string read_back(const std::string &markup)
{
	std::string text = markup.substr(0, TITLE_MARKUP_MAX);
	remove_all(text, "<b>");
	remove_all(text, "</b>");
	const std::pair<const char *, const char *> references[] = {{"&lt;", "<"}, {"&gt;", ">"},
		{"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
	std::string out;
	for (size_t at = 0; at < text.size();) {
		bool decoded = false;
		for (const auto &[reference, character] : references) {
			if (text.compare(at, std::strlen(reference), reference) == 0) {
				out += character;
				at += std::strlen(reference);
				decoded = true;
				break;
			}
		}
		if (!decoded)
			out += text[at++];
	}
	return out;
}

struct title_case {
	const char *name;
	std::string title;
	std::vector<std::pair<size_t, size_t>> matches;
	std::string markup;  // expected exactly, or empty to check only the limits
};

const std::string LONG_WORDS =
	"An extraordinarily long title that goes on and on about compilers, linkers and loaders";

TEST(TitleMarkup, EscapesHighlightsAndFitsTheReader)
{
	const title_case cases[] = {
		{"plain", "Tomato soup", {}, "Tomato soup"},
		{"highlighted words", "Tomato soup and tomatoes", {{0, 6}, {16, 24}},
			"<b>Tomato</b> soup and <b>tomatoes</b>"},
		{"hostile markup", "<script>\"x\"</script> \"> </a> & 'q'", {},
			"&lt;script&gt;&quot;x&quot;&lt;/script&gt; &quot;&gt; &lt;/a&gt; &amp; &#39;q&#39;"},
		{"references stay literal", "&amp; <b>", {}, "&amp;amp; &lt;b&gt;"},
		{"long text", LONG_WORDS, {}, ""},
		{"long highlighted", LONG_WORDS, {{3, 18}, {60, 67}}, ""},
		{"many escapes", std::string(100, '"'), {}, ""},
		{"escapes in a highlight", std::string(80, '<'), {{0, 80}}, ""},
		{"multi-byte characters",
			std::string(50, 'x').replace(0, 0, "\xc3\xa9\xc3\xa9\xc3\xa9") +
				"\xe2\x84\xa2\xe2\x84\xa2\xe2\x84\xa2\xe2\x84\xa2\xe2\x84\xa2\xe2\x84\xa2",
			{}, ""},
	};
	for (const title_case &c : cases) {
		std::string markup = searchd::title_markup(c.title, c.matches);
		if (!c.markup.empty()) {
			EXPECT_EQ(markup, c.markup) << c.name;
		}
		EXPECT_LE(markup.size(), TITLE_MARKUP_MAX) << c.name;
		EXPECT_EQ(markup.find("</a>"), std::string::npos) << c.name;
		EXPECT_EQ(markup.find("\">"), std::string::npos) << c.name;
		std::string seen = read_back(markup);
		EXPECT_LE(seen.size(), TITLE_TEXT_MAX) << c.name;
		EXPECT_TRUE(is_valid_utf8(seen)) << c.name;
		bool cut = seen.size() >= 3 && seen.compare(seen.size() - 3, 3, "...") == 0 &&
			seen != c.title;
		std::string shown = cut ? seen.substr(0, seen.size() - 3) : seen;
		EXPECT_EQ(c.title.compare(0, shown.size(), shown), 0)
			<< c.name << ": read back as " << seen;
		EXPECT_TRUE(cut || seen == c.title) << c.name << ": read back as " << seen;
		if (cut) {
			EXPECT_GE(shown.size(), 30u) << c.name << ": cut too short, " << seen;
		}
	}
}

// The title built character by character, each with the tag it opens or
// closes and its escape, until one does not fit: the page's title markup
// must be exactly this on any titles and highlights.
std::string plain_fit(const std::string &title,
	const std::vector<std::pair<size_t, size_t>> &matches, size_t text_max, size_t markup_max,
	bool &complete)
{
	std::string out;
	size_t text_bytes = 0, match = 0;
	bool bold = false;
	complete = false;
	for (size_t at = 0; at < title.size();) {
		while (match < matches.size() && matches[match].second <= at)
			++match;
		bool in_match = match < matches.size() && matches[match].first <= at;
		size_t length = std::min(utf8_sequence_length(title[at]), title.size() - at);
		std::string piece = bold && !in_match ? "</b>" : !bold && in_match ? "<b>" : "";
		piece += html_escape(title.substr(at, length));
		if (text_bytes + length > text_max ||
			out.size() + piece.size() + (in_match ? 4 : 0) > markup_max)
			return bold ? out + "</b>" : out;
		out += piece;
		bold = in_match;
		text_bytes += length;
		at += length;
	}
	complete = true;
	return bold ? out + "</b>" : out;
}

// Half the titles are ASCII alone, many of them short, which is written in
// runs when it fits whole: it must come out as character by character all
// the same.
TEST(TitleMarkup, IsThatOfFittingEachCharacterInTurn)
{
	const std::vector<std::string> pieces = {"a", "Tomato", " ", "&", "<", "\"", "'", "soup",
		"\"\"\"\"", "&&<<", "\xc3\xa9", "\xe2\x84\xa2", "\xf0\x9f\x8d\x85", "\xff"};
	const size_t ascii_pieces = 10;
	std::mt19937 random(45);
	for (int n = 0; n < 3400; ++n) {
		std::string title;
		// Quotes (6 bytes each escaped) and letters around the markup limit.
		if (n >= 3000)
			title = std::string(40 + (n - 3000) / 40, '"') +
				std::string((n - 3000) % 40 / 2, 'a');
		else
			for (int p = 0, count = random() % (n % 4 == 0 ? 30 : 60); p < count; ++p)
				title += pieces[random() %
					(n % 4 < 2 ? ascii_pieces : pieces.size())];
		std::vector<std::pair<size_t, size_t>> matches;
		for (size_t at = 0; at < title.size();) {
			size_t start = at + random() % 12,
			       stop = start + 1 + random() % (n % 2 ? 10 : 60);
			if (stop > title.size())
				break;
			matches.emplace_back(start, stop);
			at = stop + random() % 3;
		}
		bool complete;
		std::string want =
			plain_fit(title, matches, TITLE_TEXT_MAX, TITLE_MARKUP_MAX, complete);
		if (!complete)
			want = plain_fit(title, matches, TITLE_TEXT_MAX - 3, TITLE_MARKUP_MAX - 3,
				       complete) +
				"...";
		ASSERT_EQ(searchd::title_markup(title, matches), want) << title;
	}
}

// A URL made href-safe a byte at a time.
std::string plain_href_safe(const std::string &url)
{
	std::string out;
	for (unsigned char c : url) {
		char escape[4];
		std::snprintf(escape, sizeof escape, "%%%02X", c);
		bool unsafe = c <= 0x20 || c >= 0x7f || std::strchr("\"<>\\^`{|}", c) != nullptr;
		out += unsafe ? std::string(escape) : std::string(1, static_cast<char>(c));
	}
	return out;
}

// A hit's entry, its links, URL and title written in place, must be the
// entry joined from its plain parts, on random URLs (any scheme, in any
// case, with bytes to escape), titles and snippets.
TEST(HitEntry, IsThatJoinedFromItsParts)
{
	const std::vector<std::string> schemes = {"http", "HTTPS", "File", "hTtP", "javascript",
		"data", "ftp", "https", "", "httpx", "htt"};
	const std::vector<std::string> pieces = {"a", "/", "%41", " ", "\"", "<", ">", "&", "'",
		"\\", "^", "`", "{", "|", "}", "\x7f", "\x01", "\xc3\xa9", "?q=1", ":"};
	std::mt19937 random(67);
	for (int n = 0; n < 2000; ++n) {
		searchd::search_hit hit;
		hit.id = 1 + random() % 100000;
		std::string scheme = schemes[random() % schemes.size()];
		hit.url = scheme + (n % 5 ? ":" : "") + (n % 3 ? "//" : "");
		for (int p = 0, count = random() % 12; p < count; ++p)
			hit.url += pieces[random() % pieces.size()];
		for (int p = 0, count = random() % 20; p < count; ++p)
			hit.title += pieces[random() % pieces.size()];
		if (!hit.title.empty())
			hit.title_matches = {{0, 1 + random() % hit.title.size()}};
		hit.snippet_markup = "a <b>snippet</b> " + std::to_string(n);
		searchd::results_view view;
		view.num = 1 + random() % 1000;
		view.base_url = n % 2 ? "http://127.0.0.1:8080" : "https://search.example";
		std::string lowered = scheme;
		for (char &c : lowered)
			c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
		bool live = hit.url.find(':') == scheme.size() &&
			(lowered == "http" || lowered == "https" || lowered == "file");
		std::string cached = view.base_url + "/cache?id=" + std::to_string(hit.id);
		std::string want = "<p class=g><a class=l href=\"" +
			(live ? plain_href_safe(hit.url) : cached) + "\">" +
			searchd::title_markup(hit.title, hit.title_matches) + "</a><br>" +
			hit.snippet_markup + "<br><span class=a>" + html_escape(hit.url) +
			"</span> - <a class=fl href=\"" + cached +
			"\">Cached</a> - <a class=fl href=\"" + view.base_url +
			"/search?hl=en&num=" + std::to_string(view.num) +
			"&similar=" + std::to_string(hit.id) + "\">Similar pages</a></p>\n";
		ASSERT_EQ(searchd::is_live_link(hit.url), live) << hit.url;
		ASSERT_EQ(href_safe_url(hit.url), plain_href_safe(hit.url)) << hit.url;
		ASSERT_EQ(searchd::entry_markup(hit, view), want) << hit.url;
	}
}

TEST(HrefSafeUrl, NeverHoldsTheEndOfALink)
{
	EXPECT_EQ(href_safe_url("https://a.example/x?q=\"><b>&y='1'"),
		"https://a.example/x?q=%22%3E%3Cb%3E&y='1'");
	EXPECT_EQ(href_safe_url("file:///tmp/a b/\xc3\xa9"), "file:///tmp/a%20b/%C3%A9");
	EXPECT_EQ(href_safe_url("https://a.example/%41?a=1&b=2"), "https://a.example/%41?a=1&b=2");
}

}  // namespace
