// Pages from this service read back by the volume's own scanner: the
// volume's exact request bytes, with the words encoded by its own encoder,
// and every hit's URL, title, cached and similar links as the volume keeps
// them, then the cached copy fetched through the link it kept; an upstream
// engine's hits, their titles marked as the index's are; and the page's
// edges on an index of its own: the last page's links, the longest title, URLs
// the page's text must escape.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "emul/heap.h"
#include "fake_web.h"
#include "host/kernel.h"
#include "index_writer.h"
#include "pages.h"
#include "search/parse_sorvex_html.h"
#include "search/string_utils.h"
#include "searchd_fixture.h"
#include "text/text_util.h"

namespace {

struct kept_hit {
	int32 order;
	std::string title, url, cache_url, similar_url;
};

// The target the volume composes for `words` and `num`.
std::string volume_target(const std::string &words, unsigned num)
{
	char *encoded = urlify_string(words.c_str());
	std::string target =
		"/search?hl=en&ie=UTF-8&oe=UTF-8&num=" + std::to_string(num) + "&q=" + encoded;
	kfree(encoded);
	return target;
}

// What the volume keeps of a page: the scanner's records, copied out and
// freed; the count, or the scanner's refusal as a negative status.
int32 scan(const std::string &body, std::vector<kept_hit> &hits)
{
	search_result *head = nullptr;
	int32 count = sorvex_parse_results(body.c_str(), static_cast<int32>(body.size()), &head);
	while (head != nullptr) {
		hits.push_back(
			{head->order, head->title, head->url, head->cache_url, head->similar_url});
		EXPECT_STREQ(head->excerpt, "");
		search_result *next = head->next;
		kfree(head);
		head = next;
	}
	return count;
}

class RoundTrip : public searchd_test::indexed_suite {
protected:
	void SetUp() override
	{
		service = std::make_unique<searchd_test::served_index>(index_path());
		index = std::make_unique<searchd::search_index>(index_path());
	}

	std::string base() const { return "http://127.0.0.1:" + std::to_string(service->port()); }

	std::unique_ptr<searchd_test::served_index> service;
	std::unique_ptr<searchd::search_index> index;
};

// The title as the volume should keep it: whole when it fits, else a
// prefix of it ending in "...", within the volume's title field.
void expect_title_kept(const std::string &kept, const std::string &title)
{
	if (title.size() <= searchd::TITLE_TEXT_MAX) {
		EXPECT_EQ(kept, title);
		return;
	}
	ASSERT_GE(kept.size(), 3u);
	EXPECT_EQ(kept.substr(kept.size() - 3), "...");
	EXPECT_EQ(title.compare(0, kept.size() - 3, kept, 0, kept.size() - 3), 0) << kept;
	EXPECT_LE(kept.size(), searchd::TITLE_TEXT_MAX);
}

TEST_F(RoundTrip, TheVolumeKeepsEveryHitAsServed)
{
	struct row {
		const char *words;
		unsigned num;
	};
	const row rows[] = {
		{"kernel module", 50},
		{"tomatoes", 5},
		{"hostile", 50},
		{"crème brûlée", 50},
		{"compilers", 50},
		{"page", 1000},
		{"page", 5},
		{"\"quick brown fox\"", 50},
		{"zeppelin", 50},
	};
	int64_t blocks = heap_live_blocks();
	for (const row &r : rows) {
		SCOPED_TRACE(r.words);
		searchd_test::raw_reply reply = searchd_test::exchange(service->port(),
			searchd_test::volume_request(volume_target(r.words, r.num)));
		ASSERT_EQ(reply.status(), 200);
		searchd::search_results expected = index->search(r.words, 0, r.num);
		std::vector<kept_hit> hits;
		ASSERT_EQ(scan(reply.body(), hits), static_cast<int32>(expected.hits.size()));
		ASSERT_EQ(hits.size(), expected.hits.size());
		for (size_t i = 0; i < hits.size(); ++i) {
			const searchd::search_hit &hit = expected.hits[i];
			SCOPED_TRACE(hit.url);
			EXPECT_EQ(hits[i].order, static_cast<int32>(i + 1));
			EXPECT_EQ(hits[i].url, href_safe_url(hit.url));
			expect_title_kept(hits[i].title, hit.title);
			EXPECT_EQ(hits[i].cache_url,
				base() + "/cache?id=" + std::to_string(hit.id));
			EXPECT_EQ(hits[i].similar_url,
				base() + "/search?hl=en&num=" + std::to_string(r.num) +
					"&similar=" + std::to_string(hit.id));
		}
	}
	EXPECT_EQ(heap_live_blocks(), blocks);
}

TEST_F(RoundTrip, TheKeptLinksLeadToTheCachedCopyAndSimilarPages)
{
	std::vector<kept_hit> hits;
	std::string body = searchd_test::exchange(service->port(),
		searchd_test::volume_request(volume_target("hostile", 10)))
				   .body();
	ASSERT_EQ(scan(body, hits), 1);
	EXPECT_EQ(hits[0].title, "<script>alert(\"owned\")</script> \"> </a> & 'quotes' &amp;");
	EXPECT_EQ(hits[0].url, "https://example.org/evil?a=%22%3E%3Cb%3Ex%3C/b%3E&b='c'");

	std::string copy = service->get(hits[0].cache_url.substr(base().size())).body();
	EXPECT_NE(copy.find("This page has a hostile title full of markup"), std::string::npos);
	std::vector<kept_hit> from_copy;
	EXPECT_LT(scan(copy, from_copy), 0) << "a cached copy must not read as a results page";

	std::vector<kept_hit> similar;
	std::string similar_page = service->get(hits[0].similar_url.substr(base().size())).body();
	EXPECT_GE(scan(similar_page, similar), 0);
	for (const kept_hit &hit : similar)
		EXPECT_NE(hit.url, hits[0].url);
}

// The title markup of the page's hit at `url`: between its link and "</a>".
std::string title_markup_of(const std::string &page, const std::string &url)
{
	for (const std::string &entry : searchd_test::hit_entries(page)) {
		std::string link = "<a class=l href=\"" + url + "\">";
		if (entry.find(link) == std::string::npos)
			continue;
		size_t start = entry.find(link) + link.size();
		return entry.substr(start, entry.find("</a>", start) - start);
	}
	return "(no hit at " + url + ")";
}

TEST_F(RoundTrip, AnUpstreamsTitlesAreMarkedAsTheIndexsAndKeptWhole)
{
	struct title_case {
		const char *name;
		std::string title;
		std::string markup;  // on the page, for "kernel module"
	};
	const std::string long_tail(60, 'x');
	const title_case cases[] = {
		{"stems and case", "Kernel MODULES, a module",
			"<b>Kernel</b> <b>MODULES</b>, a <b>module</b>"},
		{"no match", "Something else", "Something else"},
		{"escaped", "<kernel> & \"module\"",
			"&lt;<b>kernel</b>&gt; &amp; &quot;<b>module</b>&quot;"},
		{"within a word", "kernelmodule kernel_module", "kernelmodule kernel_module"},
		{"accented", "Crème kernel brûlée", "Crème <b>kernel</b> brûlée"},
		{"cut at a mark", "Kernel " + long_tail + " module",
			"<b>Kernel</b> " + long_tail.substr(0, searchd::TITLE_TEXT_MAX - 10) +
				"..."},
		{"cut in a mark", long_tail + "xxx kernel", long_tail + "xxx <b>ke</b>..."},
	};
	// The index's own hit of that title, beside the same title from upstream.
	const std::string local_title = "Writing kernel modules";
	std::vector<std::vector<std::string>> items = {{local_title, "https://example.net/same"}};
	for (size_t i = 0; i < std::size(cases); ++i)
		items.push_back({cases[i].title, "https://example.net/" + std::to_string(i)});
	searchd_test::fake_web engine([&items](const std::string &) {
		return searchd_test::fake_reply{200, "application/rss+xml",
			searchd_test::rss_of(items), {}, {}, false};
	});
	for (bool with_index : {true, false}) {
		SCOPED_TRACE(with_index ? "beside the index" : "upstream alone");
		searchd::server_options options;
		options.upstreams = {engine.base() + "/?q={searchTerms}"};
		searchd_test::served_index fused(with_index ? index_path() : std::string(),
			options);
		searchd_test::raw_reply reply = searchd_test::exchange(fused.port(),
			searchd_test::volume_request(volume_target("kernel module", 50)));
		ASSERT_EQ(reply.status(), 200);
		std::string page = reply.body();
		EXPECT_EQ(title_markup_of(page, "https://example.net/same"),
			"Writing <b>kernel</b> <b>modules</b>");
		if (with_index) {
			EXPECT_EQ(title_markup_of(page, "https://example.org/kernel-modules"),
				title_markup_of(page, "https://example.net/same"));
		}
		std::vector<kept_hit> hits;
		ASSERT_GT(scan(page, hits), 0);
		for (size_t i = 0; i < std::size(cases); ++i) {
			SCOPED_TRACE(cases[i].name);
			std::string url = "https://example.net/" + std::to_string(i);
			EXPECT_EQ(title_markup_of(page, url), cases[i].markup);
			auto kept = std::find_if(hits.begin(), hits.end(),
				[&url](const kept_hit &hit) { return hit.url == url; });
			ASSERT_NE(kept, hits.end());
			expect_title_kept(kept->title, cases[i].title);
		}
	}
}

// An index of its own for the page's edges: twenty documents that match
// "edge", titles of the longest length the volume keeps and one byte more, and
// URLs holding the characters the page's text must escape.
const std::string LONGEST_TITLE = "Longest " + std::string(searchd::TITLE_TEXT_MAX - 8, 't');
const std::string TITLE_ONE_BYTE_LONGER = LONGEST_TITLE + "u";

struct url_case {
	const char *name;
	const char *url;
	const char *shown;  // in the page's text
	const char *kept;  // by the volume: the link as the page gives it
};

const url_case URL_CASES[] = {
	{"ampersand", "https://edge.example/amp?a=1&b=2", "https://edge.example/amp?a=1&amp;b=2",
		"https://edge.example/amp?a=1&b=2"},
	{"angle bracket", "https://edge.example/lt?a<b", "https://edge.example/lt?a&lt;b",
		"https://edge.example/lt?a%3Cb"},
	{"quote", "https://edge.example/quote?\"q\"", "https://edge.example/quote?&quot;q&quot;",
		"https://edge.example/quote?%22q%22"},
};

const size_t EDGE_MATCHES = 20;

class PageEdges : public ::testing::Test {
protected:
	void SetUp() override
	{
		searchd::index_writer writer(dir.path("index"),
			[](const std::string &, searchd::progress_kind) {});
		add(writer, "https://edge.example/longest", LONGEST_TITLE, "edge longestmarker");
		add(writer, "https://edge.example/longer", TITLE_ONE_BYTE_LONGER,
			"edge longermarker");
		for (const url_case &c : URL_CASES)
			add(writer, c.url, std::string("Escaped ") + c.name, "edge escapemarker");
		for (size_t n = 2 + std::size(URL_CASES); n < EDGE_MATCHES; n++)
			add(writer, "https://edge.example/" + std::to_string(n),
				"Edge document " + std::to_string(n), "edge");
		writer.finish();
		service = std::make_unique<searchd_test::served_index>(dir.path("index"));
	}
	static void add(searchd::index_writer &writer, const std::string &url,
		const std::string &title, const std::string &text)
	{
		searchd::corpus_doc doc;
		doc.url = url;
		doc.title = title;
		doc.text = text;
		writer.add(std::move(doc));
	}
	std::string page(const std::string &target) const
	{
		searchd_test::raw_reply reply = searchd_test::exchange(service->port(),
			searchd_test::volume_request(target));
		EXPECT_EQ(reply.status(), 200) << target;
		return reply.body();
	}

	searchd_test::scratch_dir dir;
	std::unique_ptr<searchd_test::served_index> service;
};

TEST_F(PageEdges, TheLastPageOffersNoNextPage)
{
	struct turn_case {
		unsigned start;
		bool previous, next;
	};
	const turn_case cases[] = {{0, false, true}, {5, true, true}, {10, true, false}};
	for (const turn_case &c : cases) {
		std::string body =
			page("/search?hl=en&num=10&q=edge&start=" + std::to_string(c.start));
		SCOPED_TRACE("start=" + std::to_string(c.start));
		EXPECT_EQ(searchd_test::hit_entries(body).size(), 10u);
		EXPECT_EQ(searchd_test::count_of(body, ">Previous</a>"), c.previous ? 1u : 0u);
		EXPECT_EQ(searchd_test::count_of(body, ">Next</a>"), c.next ? 1u : 0u);
	}
}

TEST_F(PageEdges, ATitleOfTheLongestLengthIsShownWhole)
{
	struct title_case {
		const char *words;
		std::string kept;
	};
	const title_case cases[] = {
		{"longestmarker", LONGEST_TITLE},
		{"longermarker",
			TITLE_ONE_BYTE_LONGER.substr(0, searchd::TITLE_TEXT_MAX - 3) + "..."},
	};
	for (const title_case &c : cases) {
		std::vector<kept_hit> hits;
		ASSERT_EQ(scan(page(volume_target(c.words, 10)), hits), 1) << c.words;
		EXPECT_EQ(hits[0].title, c.kept) << c.words;
	}
}

TEST_F(PageEdges, UrlsAreEscapedInTheTextAndKeptAsLinksByTheVolume)
{
	std::string body = page(volume_target("escapemarker", 10));
	std::vector<kept_hit> hits;
	ASSERT_EQ(scan(body, hits), (int32)std::size(URL_CASES));
	for (const url_case &c : URL_CASES) {
		EXPECT_EQ(searchd_test::count_of(body,
				  std::string("<span class=a>") + c.shown + "</span>"),
			1u)
			<< c.name;
		EXPECT_TRUE(std::any_of(hits.begin(), hits.end(), [&c](const kept_hit &hit) {
			return hit.url == c.kept;
		})) << c.name;
	}
}

}  // namespace
