// Searching the fixture index: ranking order, stemming, phrase and boolean
// queries, field prefixes, result windows, "more like this" and the stored
// copy, as the search service's own users get them.
#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <set>

#include "index_writer.h"
#include "pages.h"
#include "searchd_fixture.h"
#include "text/text_util.h"

namespace {

const std::string SITE = "https://example.org/";

class SearchIndex : public searchd_test::indexed_suite {
protected:
	void SetUp() override { index = std::make_unique<searchd::search_index>(index_path()); }

	std::vector<std::string> urls(const std::string &words, unsigned count = 20)
	{
		std::vector<std::string> found;
		for (const auto &hit : index->search(words, 0, count).hits)
			found.push_back(hit.url.substr(SITE.size()));
		return found;
	}

	Xapian::docid id_of(const std::string &page)
	{
		for (const auto &hit : index->search("page", 0, 100).hits)
			if (hit.url == SITE + page)
				return hit.id;
		return 0;
	}

	std::unique_ptr<searchd::search_index> index;
};

struct ranking_case {
	const char *name;
	const char *words;
	std::vector<std::string> expected;  // in rank order, and nothing else
};

TEST_F(SearchIndex, RanksHitsForQueries)
{
	const ranking_case cases[] = {
		{"both words beat one", "kernel module", {"kernel-modules", "scheduler"}},
		{"title and frequency", "tomatoes", {"tomato-soup", "gardening", "compost"}},
		{"stemming joins word forms", "shoe", {"running"}},
		{"phrase needs the words in order", "\"quick brown fox\"", {"fox"}},
		{"loose words find both", "quick brown fox", {"fox", "bread"}},
		{"boolean and not", "kernel AND NOT scheduler", {"kernel-modules"}},
		{"title field", "title:gardening", {"gardening"}},
		{"accented words", "crème", {"creme"}},
		{"no match", "zeppelin", {}},
	};
	for (const ranking_case &c : cases)
		EXPECT_EQ(urls(c.words), c.expected) << c.name;
}

TEST_F(SearchIndex, OrAndWildcardsWidenTheSearch)
{
	std::vector<std::string> found = urls("tomato OR linker");
	for (const char *page : {"tomato-soup", "linker"})
		EXPECT_NE(std::find(found.begin(), found.end(), page), found.end()) << page;
	EXPECT_EQ(urls("garden*").size(), 3u);
}

TEST_F(SearchIndex, ReturnsTheAskedWindowOfHits)
{
	searchd::search_results all = index->search("page", 0, 100);
	EXPECT_EQ(all.hits.size(), 12u);
	EXPECT_EQ(all.estimated_total, 12u);
	searchd::search_results window = index->search("page", 10, 5);
	ASSERT_EQ(window.hits.size(), 2u);
	EXPECT_EQ(window.offset, 10u);
	EXPECT_EQ(window.hits[0].id, all.hits[10].id);
	EXPECT_EQ(index->search("page", 0, 3).hits.size(), 3u);
}

TEST_F(SearchIndex, HighlightsMatchingTitleWordsAndEscapesSnippets)
{
	searchd::search_results results = index->search("tomatoes", 0, 1);
	ASSERT_EQ(results.hits.size(), 1u);
	const searchd::search_hit &soup = results.hits[0];
	ASSERT_EQ(soup.title_matches.size(), 1u);  // "Tomato" matches "tomatoes" by its stem
	EXPECT_EQ(soup.title.substr(soup.title_matches[0].first,
			  soup.title_matches[0].second - soup.title_matches[0].first),
		"Tomato");
	EXPECT_NE(soup.snippet_markup.find("<b>tomatoes</b>"), std::string::npos)
		<< soup.snippet_markup;

	searchd::search_results hostile = index->search("hostile", 0, 1);
	ASSERT_EQ(hostile.hits.size(), 1u);
	const std::string &snippet = hostile.hits[0].snippet_markup;
	EXPECT_EQ(snippet.find("<p"), std::string::npos) << snippet;
	EXPECT_EQ(snippet.find("<a"), std::string::npos) << snippet;
	EXPECT_NE(snippet.find("&lt;p class=g&gt;"), std::string::npos) << snippet;
}

TEST_F(SearchIndex, FindsSimilarDocumentsWithoutTheSourceItself)
{
	Xapian::docid gardening = id_of("gardening");
	ASSERT_NE(gardening, 0u);
	std::optional<searchd::search_results> similar = index->similar(gardening, 0, 3);
	ASSERT_TRUE(similar);
	ASSERT_FALSE(similar->hits.empty());
	for (const auto &hit : similar->hits)
		EXPECT_NE(hit.id, gardening);
	std::string best = similar->hits[0].url;
	EXPECT_TRUE(best == SITE + "compost" || best == SITE + "tomato-soup") << best;
	EXPECT_FALSE(index->similar(9999, 0, 3));
	EXPECT_FALSE(index->similar(0, 0, 3));
}

TEST_F(SearchIndex, KeepsTheStoredCopyOfEachDocument)
{
	Xapian::docid fox = id_of("fox");
	std::optional<searchd::stored_page> page = index->stored(fox);
	ASSERT_TRUE(page);
	EXPECT_EQ(page->url, SITE + "fox");
	EXPECT_EQ(page->title, "The quick brown fox");
	EXPECT_EQ(page->text,
		"The quick brown fox jumps over the lazy dog. This page is about a fox that is quick and a dog "
		"that is lazy.");
	EXPECT_FALSE(index->stored(9999));
	EXPECT_FALSE(index->stored(0));
}

TEST_F(SearchIndex, RebuildingReplacesDocumentsOfTheSameUrl)
{
	searchd_test::scratch_dir other;
	searchd_test::build_fixture_index(other.path("index"));
	searchd_test::build_fixture_index(other.path("index"));
	EXPECT_EQ(searchd::search_index(other.path("index")).document_count(), 12u);
}

}  // namespace

namespace {

TEST(LongUrls, AreIndexedKeptWholeAndStillOnePerUrl)
{
	searchd_test::scratch_dir dir;
	std::string long_url = "https://example.org/" + std::string(400, 'x');
	{
		searchd::index_writer writer(dir.path("index"),
			[](const std::string &, searchd::progress_kind) {});
		for (const char *suffix : {"a", "b", "a"})
			writer.add({long_url + suffix, std::string("Long ") + suffix,
				"zeppelin airship", ""});
		// Unrelated pages, so the shared words stand out.
		for (const char *word : {"soup", "bread", "fox", "kernel", "linker", "garden"})
			writer.add({std::string("https://example.org/") + word, word, word, ""});
		EXPECT_EQ(writer.finish().documents, 8u);
	}
	searchd::search_index index(dir.path("index"));
	searchd::search_results results = index.search("zeppelin", 0, 10);
	ASSERT_EQ(results.hits.size(), 2u);
	EXPECT_EQ(results.hits[0].url.size(), long_url.size() + 1);
	std::optional<searchd::search_results> similar = index.similar(results.hits[0].id, 0, 10);
	ASSERT_TRUE(similar);
	ASSERT_EQ(similar->hits.size(), 1u);
	EXPECT_EQ(similar->hits[0].id, results.hits[1].id);
}

}  // namespace

// An index written before documents carried URL and title in their data
// holds them only in value slots: it still searches and shows them.
TEST(OlderIndex, StillShowsUrlsTitlesAndStoredText)
{
	searchd_test::scratch_dir dir;
	{
		Xapian::WritableDatabase db(dir.path("index"), Xapian::DB_CREATE);
		Xapian::Document doc;
		doc.add_term("Zlantern");
		doc.add_value(0, "https://old.example/lantern");
		doc.add_value(1, "An old lantern");
		doc.set_data("A lantern kept from before.");
		db.add_document(doc);
		db.commit();
	}
	searchd::search_index index(dir.path("index"));
	searchd::search_results results = index.search("lantern", 0, 10);
	ASSERT_EQ(results.hits.size(), 1u);
	EXPECT_EQ(results.hits[0].url, "https://old.example/lantern");
	EXPECT_EQ(results.hits[0].title, "An old lantern");
	std::optional<searchd::stored_page> page = index.stored(results.hits[0].id);
	ASSERT_TRUE(page);
	EXPECT_EQ(page->text, "A lantern kept from before.");
}

// The passage shown under each hit: from a little before the first match
// (or the start), at most 200 bytes cut at word ends, "..." where text is
// left out, matches by word or stem in bold, everything escaped.
TEST(Snippets, ShowThePassageAroundTheFirstMatch)
{
	const std::string filler = "Some words come first and fill the page up. ";
	std::string far_text;
	while (far_text.size() < 20000)
		far_text += filler;
	struct row {
		const char *name;
		std::string text;
		const char *words;
		std::string expected;
	};
	const row rows[] = {
		{"short text, whole", "Lanterns light the way.", "lantern",
			"<b>Lanterns</b> light the way."},
		{"match late in a long text",
			filler + filler + filler + "Then the lantern shines. " + filler + filler +
				filler + filler + filler,
			"lantern",
			"...first and fill the page up. Then the <b>lantern</b> shines. Some words come "
			"first and fill the page up. Some words come first and fill the page up. Some words "
			"come first and fill the page up. Some words come..."},
		{"every match in the passage", "A lantern, two lanterns; LANTERN!", "lantern",
			"A <b>lantern</b>, two <b>lanterns</b>; <b>LANTERN</b>!"},
		{"markup escaped", "<p class=g>lantern & \"quotes\"</p>", "lantern",
			"&lt;p class=g&gt;<b>lantern</b> &amp; &quot;quotes&quot;&lt;/p&gt;"},
		{"match past what is looked at: the start", far_text + "lantern", "lantern",
			filler + filler + filler + filler + "Some words come first..."},
	};
	for (const row &r : rows) {
		searchd_test::scratch_dir dir;
		{
			searchd::index_writer writer(dir.path("index"),
				[](const std::string &, searchd::progress_kind) {});
			writer.add({"https://snippet.example/", "Snippet", r.text, ""});
			writer.finish();
		}
		searchd::search_index index(dir.path("index"));
		searchd::search_results results = index.search(r.words, 0, 1);
		ASSERT_EQ(results.hits.size(), 1u) << r.name;
		EXPECT_EQ(results.hits[0].snippet_markup, r.expected) << r.name;
	}
}

// A text's words as Xapian splits them: [start, stop) byte ranges.
std::vector<std::pair<size_t, size_t>> plain_words(const std::string &text)
{
	std::vector<std::pair<size_t, size_t>> words;
	const char *base = text.data();
	for (Xapian::Utf8Iterator it(text), end; it != end;) {
		if (!Xapian::Unicode::is_wordchar(*it)) {
			++it;
			continue;
		}
		size_t start = it.raw() - base;
		while (it != end && Xapian::Unicode::is_wordchar(*it))
			++it;
		words.emplace_back(start, it == end ? text.size() : it.raw() - base);
	}
	return words;
}

// The snippet of a short text made step by step: each word split as
// Xapian splits it and matched afresh, stemmed and lowercased; the passage
// from a word a little before the first match (at most 40 bytes before),
// as many whole words as fit in 200 bytes, "..." where text is left out.
std::string plain_snippet(const std::string &text, const std::set<std::string> &stems)
{
	Xapian::Stem stem("english");
	std::vector<std::pair<size_t, size_t>> words = plain_words(text), matches;
	for (const auto &word : words)
		if (stems.count(stem(Xapian::Unicode::tolower(
			    text.substr(word.first, word.second - word.first)))) > 0)
			matches.push_back(word);
	size_t start = 0;
	if (!matches.empty() && matches[0].first > 40)
		for (const auto &word : words)
			if (word.first + 40 >= matches[0].first) {
				start = word.first;
				break;
			}
	size_t stop = start + 200 >= text.size() ? text.size() : start;
	for (const auto &word : words)
		if (word.first >= start && word.second <= start + 200 &&
			(matches.empty() || word.first <= matches[0].first + 200))
			stop = std::max(stop, word.second);
	if (stop == start)
		stop = start + utf8_prefix(std::string_view(text).substr(start), 200).size();
	std::string out = start > 0 ? "..." : "";
	size_t at = start;
	for (const auto &match : matches) {
		if (match.first < start || match.second > stop)
			continue;
		out += html_escape(text.substr(at, match.first - at)) + "<b>" +
			html_escape(text.substr(match.first, match.second - match.first)) + "</b>";
		at = match.second;
	}
	out += html_escape(text.substr(at, stop - at));
	return stop < text.size() ? out + "..." : out;
}

// A page's words are matched once per distinct word and the answer kept
// in a table looked up without copying, and ASCII is told apart from words
// without decoding: each snippet must be the one made step by step, on
// texts of many distinct words (past what the table first holds), marks,
// digits, "_", markup and non-ASCII letters, as one searcher reads them
// and as the helpers of a big page do.
TEST(Snippets, AreThoseOfMatchingEachWordAfresh)
{
	const std::vector<std::string> vocabulary = {"lantern", "Lanterns", "LANTERN", "light",
		"lights", "café", "CAFÉS", "river", "rivers", "stone", "STONY", "le_mot", "x9",
		"9x", "x½", "x\u0301", "a&b", "<b>", "\"q\"", "x\u00a0x", "na\u00efve", "-", "..."};
	std::mt19937 random(56);
	searchd_test::scratch_dir dir;
	{
		searchd::index_writer writer(dir.path("index"),
			[](const std::string &, searchd::progress_kind) {});
		for (int i = 0; i < 400; ++i) {
			std::string text = "common ";
			for (int w = 0, n = random() % 90; w < n; ++w)
				text += (random() % 4 ? vocabulary[random() % vocabulary.size()]
						      : "w" + std::to_string(random() % 3000)) +
					(w % 7 == 6 ? ". " : " ");
			writer.add({"https://snippets.example/" + std::to_string(i), "Snippet",
				text, ""});
		}
		writer.finish();
	}
	searchd::search_index alone(dir.path("index"));
	searchd::index_helpers helpers(dir.path("index"), 3);
	searchd::search_index helped(dir.path("index"), 0, &helpers);
	Xapian::Stem stem("english");
	size_t with_matches = 0;
	for (int q = 0; q < 30; ++q) {
		std::set<std::string> stems = {stem("common")};
		std::string words = "common";
		for (int w = 0; w < 1 + q % 2; ++w) {
			std::string asked = Xapian::Unicode::tolower(
				vocabulary[random() % 11]);  // the plain words
			stems.insert(stem(asked));
			words += " OR " + asked;
		}
		for (searchd::search_index *index : {&alone, &helped})
			for (const searchd::search_hit &hit : index->search(words, 0, 400).hits) {
				std::string text = alone.stored(hit.id)->text;
				ASSERT_EQ(hit.snippet_markup, plain_snippet(text, stems))
					<< words << " in " << text;
				with_matches += hit.snippet_markup.find("<b>") !=
					hit.snippet_markup.rfind("<b>");
			}
	}
	EXPECT_GT(with_matches, 5000u) << "the queries must meet their words in texts";
}

// Title words are matched once per distinct word of a page and the answer
// reused, and ASCII is told apart from words without decoding: the ranges
// must be those of splitting the title as Xapian does and matching every
// word afresh, stemmed and lowercased, on any titles and queries.
TEST(TitleMatches, AreThoseOfMatchingEachWordAfresh)
{
	const std::vector<std::string> vocabulary = {"lantern", "Lanterns", "LANTERN", "light",
		"lights", "Lighting", "café", "CAFÉS", "river", "rivers", "Rivering", "stone",
		"stones", "STONY", "x", "le_mot"};
	// Only in titles: words that hold "x" with what may or may not end a word
	// next to it (digits, "_", marks, signs, punctuation, non-ASCII letters).
	std::vector<std::string> title_words = {"x9", "9x", "x_", "x½", "xé", "éx", "x\u0301",
		"(x)", "x-x", "x.x", "x'x", "x\u00a0x", "x\u2019x", "X\u00d7x", "x\x7f", "x\u00b2"};
	title_words.insert(title_words.end(), vocabulary.begin(), vocabulary.end());
	std::mt19937 random(21);
	searchd_test::scratch_dir dir;
	{
		searchd::index_writer writer(dir.path("index"),
			[](const std::string &, searchd::progress_kind) {});
		for (int i = 0; i < 300; ++i) {
			std::string title;
			for (int w = 0, n = 1 + random() % 6; w < n; ++w)
				title += title_words[random() % title_words.size()] +
					(w % 2 ? ", " : " ");
			writer.add({"https://titles.example/" + std::to_string(i), title, "common",
				""});
		}
		writer.finish();
	}
	searchd::search_index index(dir.path("index"));
	Xapian::Stem stem("english");
	size_t titles_with_asked_words = 0;
	for (int q = 0; q < 60; ++q) {
		std::vector<std::string> asked = {
			Xapian::Unicode::tolower(vocabulary[random() % vocabulary.size()])};
		if (q % 2)
			asked.push_back(
				Xapian::Unicode::tolower(vocabulary[random() % vocabulary.size()]));
		std::set<std::string> stems = {stem("common")};
		std::string words = "common";
		for (const std::string &word : asked) {
			stems.insert(stem(word));
			words += " OR " + word;
		}
		for (const searchd::search_hit &hit : index.search(words, 0, 300).hits) {
			std::vector<std::pair<size_t, size_t>> expected;
			for (auto [start, stop] : plain_words(hit.title)) {
				std::string lower = Xapian::Unicode::tolower(
					hit.title.substr(start, stop - start));
				if (stems.count(stem(lower)) > 0)
					expected.emplace_back(start, stop);
			}
			ASSERT_EQ(hit.title_matches, expected) << words << " in " << hit.title;
			titles_with_asked_words += expected.empty() ? 0 : 1;
		}
	}
	EXPECT_GT(titles_with_asked_words, 1000u) << "the queries must meet their words in titles";
}

// A big page is read in parts by helper threads, each with an index of its
// own: what it shows must be what one searcher reading alone shows, on any
// queries and windows, and still when the helpers have moved on to a newer
// revision than the one searched (they then leave their parts to the
// searcher). The newer revision changes no document nor any statistic, so
// the answers are the same whichever revision a searcher is at. The
// entries the readers make go into the very page made from plain hits.
TEST(BigPages, ReadWithHelpersAreThoseReadAlone)
{
	const std::vector<std::string> vocabulary = {"river", "rivers", "stone", "Stony", "café",
		"<b>", "a&b", "light", "lights", "x9", "naïve", "window", "rocket", "ice"};
	std::mt19937 random(34);
	auto words = [&](int count) {
		std::string text;
		for (int w = 0; w < count; ++w)
			text += vocabulary[random() % vocabulary.size()] +
				(w % 9 == 8 ? ". " : " ");
		return text;
	};
	searchd_test::scratch_dir dir;
	{
		searchd::index_writer writer(dir.path("index"),
			[](const std::string &, searchd::progress_kind) {});
		for (int i = 0; i < 1500; ++i)
			writer.add({"https://big.example/" + std::to_string(i),
				words(1 + random() % 5), words(random() % 120), ""});
		writer.finish();
	}
	searchd::search_index alone(dir.path("index"));
	searchd::index_helpers helpers(dir.path("index"), 3);
	searchd::search_index helped(dir.path("index"), 0, &helpers);
	auto expect_same = [&](const char *when) {
		for (int q = 0; q < 40; ++q) {
			std::string asked = vocabulary[random() % vocabulary.size()];
			if (q % 3)
				asked += " OR " + vocabulary[random() % vocabulary.size()];
			Xapian::doccount offset = q % 4 ? 0 : random() % 300;
			Xapian::doccount count = q % 5 ? 200 + random() % 801 : 1 + random() % 200;
			searchd::results_view view;
			view.words = asked;
			view.num = count;
			view.base_url = "http://127.0.0.1:8080";
			searchd::search_results want = alone.search(asked, offset, count);
			searchd::search_results got =
				helped.search(asked, offset, count, [&](searchd::search_hit &hit) {
					hit.entry_markup = searchd::entry_markup(hit, view);
				});
			ASSERT_EQ(got.estimated_total, want.estimated_total) << when << asked;
			ASSERT_EQ(got.hits.size(), want.hits.size()) << when << asked;
			for (size_t i = 0; i < want.hits.size(); ++i) {
				const searchd::search_hit &a = got.hits[i], &b = want.hits[i];
				ASSERT_EQ(a.id, b.id) << when << asked << " #" << i;
				ASSERT_EQ(a.url, b.url) << when << asked << " #" << i;
				ASSERT_EQ(a.title, b.title) << when << asked << " #" << i;
				ASSERT_EQ(a.title_matches, b.title_matches)
					<< when << asked << " #" << i;
				ASSERT_EQ(a.snippet_markup, b.snippet_markup)
					<< when << asked << " #" << i;
				ASSERT_FALSE(a.entry_markup.empty()) << when << asked << " #" << i;
			}
			// The page of entries made by the readers is the page made at once.
			view.results = &got;
			searchd::page_parts got_page = searchd::results_page(view);
			view.results = &want;
			ASSERT_EQ(got_page, searchd::results_page(view)) << when << asked;
		}
	};
	expect_same("as built: ");
	{
		Xapian::WritableDatabase db(dir.path("index"), Xapian::DB_OPEN);
		db.set_metadata("touched", "yes");
		db.commit();
	}
	searchd::search_index fresh(dir.path("index"), 0, &helpers);
	ASSERT_GT(fresh.search("river", 0, 1000).hits.size(), 200u);  // moves the helpers on
	expect_same("after a change: ");
}
