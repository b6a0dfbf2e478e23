// One index spread over two xapian-tcpsrv shards on 127.0.0.1, joined by a
// stub file: the service searches them as one database and ranks exactly
// as it ranks the same documents held in one local index, ties included.
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <thread>

#include "child_process.h"
#include "searchd_fixture.h"
#include "shard_servers.h"

namespace {

using searchd_test::raw_reply;

using searchd_test::SHARD_SERVER;

// Short documents over a small vocabulary, so that many share one weight
// for a query and only the tie-break orders them.
std::vector<searchd::corpus_doc> tied_documents(std::mt19937 &random,
	const std::vector<std::string> &vocabulary)
{
	std::vector<searchd::corpus_doc> docs;
	for (int i = 0; i < 300; ++i) {
		std::string text;
		for (int w = 0; w < 3; ++w)
			text += vocabulary[random() % vocabulary.size()] + " ";
		// The random part keeps URL order apart from the order of adding; the trailing i keeps
		// URLs distinct when the random number repeats, as a second document of the same URL would
		// replace the first.
		docs.push_back({"https://tied.example/" + std::to_string(random() % 100000) + "/" +
				std::to_string(i),
			"Note", text, ""});
	}
	return docs;
}

std::vector<std::string> random_queries(std::mt19937 &random,
	const std::vector<std::string> &vocabulary)
{
	const char *joins[] = {" ", " OR ", " AND ", " NOT "};
	std::vector<std::string> queries;
	for (int i = 0; i < 300; ++i) {
		std::string query = vocabulary[random() % vocabulary.size()];
		// A third of the queries stay single words; the rest join two, which may be the same word,
		// so "amber NOT amber" can come up and find nothing.
		if (i % 3 != 0)
			query += joins[random() % 4] + vocabulary[random() % vocabulary.size()];
		queries.push_back(query);
	}
	return queries;
}

std::vector<std::string> ranked_urls(searchd::search_index &index, const std::string &words,
	Xapian::doccount count = 20)
{
	std::vector<std::string> urls;
	for (const auto &hit : index.search(words, 0, count).hits)
		urls.push_back(hit.url);
	return urls;
}

class RemoteShards : public ::testing::Test {
protected:
	void SetUp() override
	{
		if (!searchd_test::on_path(SHARD_SERVER))
			GTEST_SKIP()
				<< SHARD_SERVER
				<< " is not installed (Debian package xapian-tools): remote shards untested";
		searchd_test::build_whole_and_shards(documents(), dir.path("whole"),
			dir.path("shard-a"), dir.path("shard-b"));
		shard_a = searchd_test::start_shard(dir.path("shard-a"), port_a);
		shard_b = searchd_test::start_shard(dir.path("shard-b"), port_b);
		ASSERT_TRUE(shard_a && shard_b) << "shard servers did not start";
		std::ofstream(stub())
			<< "remote 127.0.0.1:" << port_a << "\nremote 127.0.0.1:" << port_b << "\n";
	}

	virtual std::vector<searchd::corpus_doc> documents()
	{
		return searchd_test::fixture_documents();
	}
	std::string stub() const { return dir.path("shards.stub"); }

	// Declared before the shards and so destroyed after them: the directory outlives the child
	// objects serving from it.
	searchd_test::scratch_dir dir;
	unsigned short port_a = 0, port_b = 0;
	std::unique_ptr<searchd_test::child_process> shard_a, shard_b;
};

TEST_F(RemoteShards, SearchAsOneIndexRankedLikeALocalOne)
{
	searchd::search_index remote(stub());
	searchd::search_index whole(dir.path("whole"));
	EXPECT_EQ(remote.document_count(), 12u);
	for (const char *words :
		{"tomatoes", "kernel module", "quick brown fox", "linker OR compost"}) {
		std::vector<std::string> expected = ranked_urls(whole, words);
		// Without this, two empty lists would compare equal and prove nothing.
		EXPECT_FALSE(expected.empty()) << words;
		EXPECT_EQ(ranked_urls(remote, words), expected) << words;
	}
}

// The program transport, as over ssh but with the program run directly:
// the same ranks, and pages read through the document channel it opens.
TEST_F(RemoteShards, SearchShardsReachedThroughAProgramAlike)
{
	std::string stub = dir.path("program.stub");
	std::ofstream(stub) << "remote :xapian-progsrv " << dir.path("shard-a")
			    << "\nremote :xapian-progsrv " << dir.path("shard-b") << "\n";
	searchd::index_helpers helpers(stub, 3);
	searchd::search_index remote(stub, 0, &helpers);
	searchd::search_index whole(dir.path("whole"));
	EXPECT_EQ(remote.document_count(), 12u);
	for (const char *words : {"tomatoes", "kernel module", "page", "linker OR compost"}) {
		std::vector<std::string> expected = ranked_urls(whole, words);
		EXPECT_FALSE(expected.empty()) << words;
		EXPECT_EQ(ranked_urls(remote, words), expected) << words;
	}
}

TEST_F(RemoteShards, AStalledShardHoldsUpOnlyTheThreadWaitingOnIt)
{
	searchd::server_options options;
	// One thread to get stuck on the stopped shard and one left to answer the requests below.
	options.threads = 2;
	searchd_test::served_index service(stub(), options);
	ASSERT_EQ(service.get("/search?q=fox").status(), 200);
	// A stopped process keeps its sockets open, so the search waits for an answer where a killed
	// shard would make it fail.
	shard_b->signal(SIGSTOP);
	int stuck_status = 0;
	std::thread stuck([&] { stuck_status = service.get("/search?q=fox").status(); });
	// Time for the search to reach the stopped shard; nothing is timed.
	std::this_thread::sleep_for(std::chrono::milliseconds(200));
	// Neither request needs the shards: the home page searches nothing, and num=0 must be refused
	// before the index is asked. These checks are EXPECT, not ASSERT, because returning early
	// would destroy a joinable thread and end the program.
	EXPECT_EQ(service.get("/").status(), 200);
	EXPECT_EQ(service.get("/search?num=0&q=fox").status(), 400);
	// The shard must run again before the join, which otherwise waits on a search that can't
	// finish. stuck_status is read only after the join, so the two threads don't race on it.
	shard_b->signal(SIGCONT);
	stuck.join();
	EXPECT_EQ(stuck_status, 200);
}

const std::vector<std::string> VOCABULARY = {"amber", "birch", "cedar", "delta", "ember", "fjord",
	"grove", "heath", "inlet", "juniper", "knoll", "larch"};

class TiedShards : public RemoteShards {
protected:
	std::vector<searchd::corpus_doc> documents() override
	{
		return tied_documents(random, VOCABULARY);
	}
	// The fixed seed repeats the same documents and queries on every run. SetUp draws the
	// documents first and the test body goes on from there, so an extra draw in either changes
	// what follows.
	std::mt19937 random{18};
};

TEST_F(TiedShards, BreakTiesAlikeOnEveryQuery)
{
	searchd::search_index remote(stub());
	searchd::search_index whole(dir.path("whole"));
	size_t with_hits = 0;
	for (const std::string &words : random_queries(random, VOCABULARY)) {
		// 300 is the number of documents, so the whole ranking is compared and not just its top.
		// Joined numbers differ from those of the whole index, so ties broken by document number
		// alone would come out in another order.
		std::vector<std::string> expected = ranked_urls(whole, words, 300);
		with_hits += expected.empty() ? 0 : 1;
		ASSERT_EQ(ranked_urls(remote, words, 300), expected) << words;
	}
	// Queries that find nothing pass the comparison trivially; more than 200 of the 300 must rank
	// something.
	EXPECT_GT(with_hits, 200u) << "the queries must find documents to rank";
}

// Every part of a hit the page shows, in page order.
std::vector<std::string> shown_hits(searchd::search_index &index, const std::string &words,
	Xapian::doccount offset, Xapian::doccount count)
{
	std::vector<std::string> shown;
	for (const auto &hit : index.search(words, offset, count).hits) {
		std::string matches;
		for (auto [start, stop] : hit.title_matches)
			matches += std::to_string(start) + "-" + std::to_string(stop) + " ";
		shown.push_back(
			hit.url + " | " + hit.title + " | " + matches + "| " + hit.snippet_markup);
	}
	return shown;
}

// Pages small and big (a big page is fetched from the shards at once and
// read by the helpers), at several depths: the same hits, titles, title
// matches and snippets as from one index.
TEST_F(TiedShards, ShowEveryPageAlikeAtEveryDepth)
{
	searchd::index_helpers remote_helpers(stub(), 3), whole_helpers(dir.path("whole"), 3);
	searchd::search_index remote(stub(), 0, &remote_helpers);
	searchd::search_index whole(dir.path("whole"), 0, &whole_helpers);
	const std::pair<Xapian::doccount, Xapian::doccount> pages[] = {{0, 10}, {7, 50}, {0, 300},
		{120, 150}, {290, 20}};
	size_t big_pages = 0;
	std::vector<std::string> queries = random_queries(random, VOCABULARY);
	for (size_t i = 0; i < 60; ++i) {
		for (auto [offset, count] : pages) {
			std::vector<std::string> expected =
				shown_hits(whole, queries[i], offset, count);
			big_pages += expected.size() >= 100 ? 1 : 0;
			ASSERT_EQ(shown_hits(remote, queries[i], offset, count), expected)
				<< queries[i] << " from " << offset;
		}
	}
	EXPECT_GT(big_pages, 10u) << "big pages must be read by the helpers";
}

TEST_F(RemoteShards, ServeCachedAndSimilarPagesFromEitherShard)
{
	searchd_test::served_index service(stub());
	std::string page = service.get("/search?hl=en&num=20&q=page").body();
	std::vector<std::string> hits = searchd_test::hit_entries(page);
	ASSERT_EQ(hits.size(), 12u);
	std::string base = "http://127.0.0.1:" + std::to_string(service.port());
	for (const std::string &hit : hits) {
		// 19 is the length of the searched text, so cached points at the first byte of the link,
		// which runs up to the next quote and bracket.
		size_t cached = hit.find(" <a class=fl href=\"") + 19;
		std::string link = hit.substr(cached, hit.find("\">", cached) - cached);
		// The link is absolute while get takes a path, so the base is checked here before it is
		// cut off below.
		ASSERT_EQ(link.compare(0, base.size(), base), 0) << link;
		// The hit's own URL starts at byte 28 of the entry; a change to the markup before it must
		// change both 28s. It stays in the page's escaped form, and is looked for in that form in
		// the cached copy.
		std::string url = hit.substr(28, hit.find("\">") - 28);
		raw_reply copy = service.get(link.substr(base.size()));
		EXPECT_EQ(copy.status(), 200) << link;
		EXPECT_NE(copy.body().find("stored copy of <a href=\"" + url + "\">"),
			std::string::npos)
			<< link;
	}
	EXPECT_EQ(service.get("/search?hl=en&num=5&similar=1").status(), 200);
}

// Once the shard is back and its wait is over, the next search reaches it.
TEST_F(RemoteShards, AnswerUnreachableShardsWith503AndRecoverWhenBack)
{
	searchd::server_options options;
	options.shards.retry_seconds = 0.2;
	searchd_test::served_index service(stub(), options);
	EXPECT_EQ(service.get("/search?q=fox").status(), 200);
	shard_b->stop(SIGTERM);
	EXPECT_EQ(service.get("/search?q=fox").status(), 503);
	EXPECT_EQ(service.get("/search?q=fox").status(), 503);
	shard_b = searchd_test::start_shard_at(dir.path("shard-b"), port_b);
	ASSERT_TRUE(shard_b) << "shard b did not come back at port " << port_b;
	std::this_thread::sleep_for(std::chrono::milliseconds(300));
	EXPECT_EQ(service.get("/search?q=fox").status(), 200);
}

// A shard emptied between two searches of one searcher: the next big page
// opens new document channels, which see the shard as it is now, while the
// search itself still ranks the shard as it was. The searcher must read the
// page again from the shards as they are, not fail it, and leave no
// answer unread on another channel for the next page to take as its own.
TEST_F(TiedShards, ReadAPageAnewWhenAShardChangesWhileItIsRead)
{
	searchd::search_index remote(stub());
	const std::string every_word =
		"amber OR birch OR cedar OR delta OR ember OR fjord OR grove OR heath OR "
		"inlet OR juniper OR knoll OR larch";
	ASSERT_EQ(ranked_urls(remote, every_word, 10).size(), 10u);
	{
		Xapian::WritableDatabase shard(dir.path("shard-a"), Xapian::DB_OPEN);
		std::vector<Xapian::docid> ids(shard.postlist_begin(""), shard.postlist_end(""));
		for (Xapian::docid id : ids)
			shard.delete_document(id);
		shard.commit();
	}
	searchd::search_index fresh(stub());
	std::vector<std::string> expected = ranked_urls(fresh, every_word, 300);
	ASSERT_EQ(expected.size(), 100u) << "shard b's documents alone are left";
	EXPECT_EQ(ranked_urls(remote, every_word, 300), expected);
	EXPECT_EQ(ranked_urls(remote, every_word, 300), expected);
}

}  // namespace
