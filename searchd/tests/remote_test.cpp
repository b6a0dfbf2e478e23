// One index spread over two xapian-tcpsrv shards on 127.0.0.1, joined by a
// stub file: the service searches them as one database and ranks exactly
// as it ranks the same documents held in one local index.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "child_process.h"
#include "corpus.h"
#include "index_writer.h"
#include "searchd_fixture.h"

namespace {

using searchd_test::raw_reply;

const char SHARD_SERVER[] = "xapian-tcpsrv";

bool on_path(const std::string &program)
{
	const char *path = std::getenv("PATH");
	std::string dirs = path ? path : "";
	for (size_t start = 0; start <= dirs.size();) {
		size_t end = std::min(dirs.find(':', start), dirs.size());
		std::error_code error;
		auto status =
			std::filesystem::status(dirs.substr(start, end - start) + "/" + program,
				error);
		if (!error && std::filesystem::is_regular_file(status))
			return true;
		start = end + 1;
	}
	return false;
}

// Deals the fixture's documents out to two shard indexes in turn.
void build_shards(const std::string &first, const std::string &second)
{
	searchd::index_writer a(first, [](const std::string &, searchd::progress_kind) {});
	searchd::index_writer b(second, [](const std::string &, searchd::progress_kind) {});
	bool to_first = true;
	searchd_test::function_sink deal([&](searchd::corpus_doc &&doc) {
		(to_first ? a : b).add(std::move(doc));
		to_first = !to_first;
	});
	searchd::read_json_lines(searchd_test::fixture("corpus.jsonl"), deal);
	a.finish();
	b.finish();
}

std::unique_ptr<searchd_test::child_process> start_shard_at(const std::string &dir,
	unsigned short port)
{
	auto shard = std::make_unique<searchd_test::child_process>(
		std::vector<std::string>{SHARD_SERVER, "--interface", "127.0.0.1", "--port",
			std::to_string(port), "--quiet", dir});
	return searchd_test::wait_for_listener(port) ? std::move(shard) : nullptr;
}

// A shard server on a port that was free; a few tries in case another
// program takes the port between the check and the start.
std::unique_ptr<searchd_test::child_process> start_shard(const std::string &dir,
	unsigned short &port)
{
	for (int attempt = 0; attempt < 5; ++attempt) {
		port = searchd_test::free_port();
		if (auto shard = start_shard_at(dir, port))
			return shard;
	}
	return nullptr;
}

std::vector<std::string> ranked_urls(searchd::search_index &index, const std::string &words)
{
	std::vector<std::string> urls;
	for (const auto &hit : index.search(words, 0, 20).hits)
		urls.push_back(hit.url);
	return urls;
}

class RemoteShards : public ::testing::Test {
protected:
	void SetUp() override
	{
		if (!on_path(SHARD_SERVER))
			GTEST_SKIP()
				<< SHARD_SERVER
				<< " is not installed (Debian package xapian-tools): remote shards untested";
		build_shards(dir.path("shard-a"), dir.path("shard-b"));
		searchd_test::build_fixture_index(dir.path("whole"));
		shard_a = start_shard(dir.path("shard-a"), port_a);
		shard_b = start_shard(dir.path("shard-b"), port_b);
		ASSERT_TRUE(shard_a && shard_b) << "shard servers did not start";
		std::ofstream(stub())
			<< "remote 127.0.0.1:" << port_a << "\nremote 127.0.0.1:" << port_b << "\n";
	}

	std::string stub() const { return dir.path("shards.stub"); }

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
		EXPECT_FALSE(expected.empty()) << words;
		EXPECT_EQ(ranked_urls(remote, words), expected) << words;
	}
}

TEST_F(RemoteShards, ServeCachedAndSimilarPagesFromEitherShard)
{
	searchd_test::served_index service(stub());
	std::string page = service.get("/search?hl=en&num=20&q=page").body();
	std::vector<std::string> hits = searchd_test::hit_entries(page);
	ASSERT_EQ(hits.size(), 12u);
	std::string base = "http://127.0.0.1:" + std::to_string(service.port());
	for (const std::string &hit : hits) {
		size_t cached = hit.find(" <a class=fl href=\"") + 19;
		std::string link = hit.substr(cached, hit.find("\">", cached) - cached);
		ASSERT_EQ(link.compare(0, base.size(), base), 0) << link;
		std::string url = hit.substr(28, hit.find("\">") - 28);
		raw_reply copy = service.get(link.substr(base.size()));
		EXPECT_EQ(copy.status(), 200) << link;
		EXPECT_NE(copy.body().find("stored copy of <a href=\"" + url + "\">"),
			std::string::npos)
			<< link;
	}
	EXPECT_EQ(service.get("/search?hl=en&num=5&similar=1").status(), 200);
}

TEST_F(RemoteShards, AnswerUnreachableShardsWith503AndRecoverWhenBack)
{
	searchd_test::served_index service(stub());
	EXPECT_EQ(service.get("/search?q=fox").status(), 200);
	shard_b->stop(SIGTERM);
	EXPECT_EQ(service.get("/search?q=fox").status(), 503);
	EXPECT_EQ(service.get("/search?q=fox").status(), 503);
	shard_b = start_shard_at(dir.path("shard-b"), port_b);
	ASSERT_TRUE(shard_b) << "shard b did not come back at port " << port_b;
	EXPECT_EQ(service.get("/search?q=fox").status(), 200);
}

}  // namespace
