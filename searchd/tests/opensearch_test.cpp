// The service as an OpenSearch source: its description read back with the
// service's own upstream reader, the RSS it names giving the hits the HTML
// page gives, suggestions from the index's words, the search link in every
// page, and one service searching another through its description.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "searchd_fixture.h"
#include "text/text_util.h"
#include "upstream_feed.h"
#include "upstream_gateway.h"

namespace {

using searchd_test::hit_entries;
using searchd_test::raw_reply;

const char HIT_MARKER[] = "<p class=g><a class=l href=\"";

std::string header_of(const raw_reply &reply, const std::string &name)
{
	std::string head = reply.text.substr(0, reply.text.find("\r\n\r\n"));
	size_t at = head.find("\r\n" + name + ": ");
	if (at == std::string::npos)
		return "";
	at += name.size() + 4;
	return head.substr(at, head.find("\r\n", at) - at);
}

std::vector<std::string> page_urls(const std::string &page)
{
	std::vector<std::string> urls;
	for (const std::string &entry : hit_entries(page)) {
		size_t start = entry.find(HIT_MARKER) + sizeof HIT_MARKER - 1;
		urls.push_back(entry.substr(start, entry.find("\">", start) - start));
	}
	return urls;
}

class OpenSearchSource : public searchd_test::indexed_suite {
protected:
	void SetUp() override
	{
		service = std::make_unique<searchd_test::served_index>(index_path());
	}
	std::string base() const { return "http://127.0.0.1:" + std::to_string(service->port()); }
	std::unique_ptr<searchd_test::served_index> service;
};

TEST_F(OpenSearchSource, TheDescriptionsRssUrlGivesThePagesHits)
{
	raw_reply description = service->get("/opensearch.xml");
	ASSERT_EQ(description.status(), 200);
	EXPECT_EQ(header_of(description, "Content-Type"), "application/opensearchdescription+xml");
	searchd::feed_template rss =
		searchd::parse_description(description.body(), base() + "/opensearch.xml");
	std::string url = searchd::filled_template(rss, "tomato soup", 0, 0, 20);
	ASSERT_EQ(url.compare(0, base().size(), base()), 0) << url;
	raw_reply feed = service->get(url.substr(base().size()));
	ASSERT_EQ(feed.status(), 200) << feed.body();
	EXPECT_EQ(header_of(feed, "Content-Type"), "application/rss+xml; charset=utf-8");
	searchd::feed_page items = searchd::parse_results_answer(feed.body());
	std::vector<std::string> urls;
	for (const searchd::feed_item &item : items.items)
		urls.push_back(item.url);
	std::vector<std::string> expected =
		page_urls(service->get("/search?q=tomato+soup&num=20").body());
	ASSERT_FALSE(expected.empty());
	EXPECT_EQ(urls, expected);
	EXPECT_EQ(items.items[0].title, "Tomato soup");
	EXPECT_NE(items.items[0].snippet.find("tomatoes"), std::string::npos)
		<< items.items[0].snippet;
	EXPECT_EQ(items.total, expected.size());
}

TEST_F(OpenSearchSource, TheVolumesRequestStillGetsTheHtmlPage)
{
	raw_reply page = service->get("/search?hl=en&ie=UTF-8&oe=UTF-8&num=10&q=kernel");
	EXPECT_EQ(header_of(page, "Content-Type"), "text/html; charset=utf-8");
	EXPECT_EQ(page.body().compare(0, 12, "<html><head>"), 0);
	for (const char *target : {"/", "/search?q=kernel", "/cache?id=1", "/nowhere"})
		EXPECT_NE(
			service->get(target).body().find(
				"<link rel=\"search\" type=\"application/opensearchdescription+xml\" "
				"title=\"Sorvex\" href=\"/opensearch.xml\">"),
			std::string::npos)
			<< target;
}

TEST_F(OpenSearchSource, SuggestsTheIndexsWordsForTheLastWord)
{
	struct suggestion_case {
		const char *q;
		std::vector<std::string> completions;
	} cases[] = {
		{"tomat", {"tomatoes", "tomato"}},
		{"kernel MODU", {"kernel module", "kernel modules"}},
		{"kernel ", {}},
		{"zzz", {}},
	};
	for (const suggestion_case &each : cases) {
		raw_reply reply = service->get("/suggest?q=" + form_encode(each.q));
		ASSERT_EQ(reply.status(), 200) << each.q;
		EXPECT_EQ(header_of(reply, "Content-Type"), "application/x-suggestions+json");
		nlohmann::json answer = nlohmann::json::parse(reply.body());
		EXPECT_EQ(answer, nlohmann::json::array({each.q, each.completions}))
			<< reply.body();
	}
	EXPECT_EQ(service->get("/suggest").status(), 200);
	EXPECT_EQ(service->get("/suggest?q=%ff").status(), 400);
}

TEST_F(OpenSearchSource, AnotherServiceSearchesItThroughItsDescription)
{
	searchd::server_options options;
	options.upstreams = {base() + "/opensearch.xml"};
	searchd_test::served_index gateway("", options);
	raw_reply reply = gateway.get("/search?hl=en&ie=UTF-8&oe=UTF-8&num=10&q=kernel");
	ASSERT_EQ(reply.status(), 200) << reply.body();
	EXPECT_EQ(page_urls(reply.body()),
		page_urls(service->get("/search?q=kernel&num=10").body()));
}

}  // namespace
