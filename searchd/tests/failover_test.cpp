// Shards with two copies each, every copy its own xapian-tcpsrv on
// 127.0.0.1: a copy that is killed or stalls is passed over and the other
// answers with the very same page; a shard with no copy left is a 503
// naming it, or with partial answers the other shard's hits, said so on
// the page and in the log; a copy that comes back is asked again.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

#include "searchd_fixture.h"
#include "shard_servers.h"

namespace {

using searchd_test::SHARD_SERVER;

const char PAGE[] = "/search?num=20&q=page";
// Polls for a copy whose wait is over are this far apart, and this many.
const std::chrono::milliseconds POLL_STEP(100);
const int POLL_STEPS = 50;

class ReplicatedShards : public ::testing::Test {
protected:
	void SetUp() override
	{
		if (!searchd_test::on_path(SHARD_SERVER))
			GTEST_SKIP() << SHARD_SERVER
				     << " is not installed (Debian package xapian-tools)";
		searchd_test::build_whole_and_shards(searchd_test::fixture_documents(),
			dir.path("whole"), dir.path("shard-a"), dir.path("shard-b"));
		std::ofstream stub(dir.path("shards.stub"));
		for (int copy = 0; copy < 4; ++copy) {
			servers[copy] = searchd_test::start_shard(folder_of(copy), ports[copy]);
			ASSERT_TRUE(servers[copy]) << "copy " << copy << " did not start";
			stub << (copy % 2 == 0 ? "remote" : "replica")
			     << " 127.0.0.1:" << ports[copy] << "\n";
		}
	}

	// Copies 0 and 1 are of shard a, 2 and 3 of shard b.
	std::string folder_of(int copy) const { return dir.path(copy < 2 ? "shard-a" : "shard-b"); }
	std::string name_of(int copy) const { return "127.0.0.1:" + std::to_string(ports[copy]); }

	void restart(int copy)
	{
		servers[copy] = searchd_test::start_shard_at(folder_of(copy), ports[copy]);
		ASSERT_TRUE(servers[copy]) << "copy " << copy << " did not come back";
	}

	std::unique_ptr<searchd_test::served_index> serve(bool partial = false,
		double retry_seconds = 0.3, unsigned threads = 1)
	{
		searchd::server_options options;
		options.threads = threads;  // the first searcher asks copies 0 and 2 first
		options.shards.timeout = 0.5;
		options.shards.retry_seconds = retry_seconds;
		options.shards.partial = partial;
		return std::make_unique<searchd_test::served_index>(dir.path("shards.stub"),
			options);
	}

	// The hits of PAGE, each whole.
	static std::vector<std::string> hits(const searchd_test::served_index &service)
	{
		return searchd_test::hit_entries(service.get(PAGE).body());
	}

	// Polls until PAGE shows `expected`; whether it did.
	static bool comes_back(const searchd_test::served_index &service,
		const std::vector<std::string> &expected)
	{
		for (int step = 0; step < POLL_STEPS; ++step) {
			if (hits(service) == expected)
				return true;
			std::this_thread::sleep_for(POLL_STEP);
		}
		return false;
	}

	static size_t lines_logged(const searchd_test::served_index &service,
		const std::string &text)
	{
		size_t lines = 0;
		for (const std::string &line : service.log_lines())
			lines += line.find(text) != std::string::npos ? 1 : 0;
		return lines;
	}
	static bool logged(const searchd_test::served_index &service, const std::string &text)
	{
		return lines_logged(service, text) > 0;
	}

	searchd_test::scratch_dir dir;
	unsigned short ports[4] = {};
	std::unique_ptr<searchd_test::child_process> servers[4];
};

TEST_F(ReplicatedShards, AnswerTheSamePageFromEitherCopyOfEachShard)
{
	auto service = serve();
	std::vector<std::string> all = hits(*service);
	ASSERT_EQ(all.size(), 12u);
	for (int killed : {0, 2}) {
		servers[killed]->stop(SIGTERM);
		for (int request = 0; request < 4; ++request)
			EXPECT_EQ(hits(*service), all) << "copy " << killed << " killed";
		EXPECT_TRUE(logged(*service, name_of(killed) + " failed, passed over"));
	}
	// Back again, and the other copies gone: the first are asked again.
	restart(0);
	restart(2);
	servers[1]->stop(SIGTERM);
	servers[3]->stop(SIGTERM);
	EXPECT_TRUE(comes_back(*service, all));
	for (int request = 0; request < 4; ++request)
		EXPECT_EQ(hits(*service), all);
}

// A burst of first searches, each on a serving thread of its own, connects
// to each copy in turn: the shard server keeps only a few connections
// waiting, and one it dropped would wait past the timeout to try again.
TEST_F(ReplicatedShards, AnswerABurstOfFirstSearchesFromEveryThreadWhole)
{
	const unsigned clients = 16;
	auto service = serve(false, 60, clients);
	std::vector<std::thread> searches;
	std::vector<int> statuses(clients);
	std::atomic<unsigned> ready{0};
	for (unsigned client = 0; client < clients; ++client)
		searches.emplace_back([&, client] {
			for (++ready; ready < clients;)
				std::this_thread::yield();
			statuses[client] = service->get(PAGE).status();
		});
	for (std::thread &search : searches)
		search.join();
	EXPECT_EQ(statuses, std::vector<int>(clients, 200));
	EXPECT_FALSE(logged(*service, "failed, passed over"));
}

// Marked down once, it is not waited for again while its wait lasts.
TEST_F(ReplicatedShards, PassOverACopyThatStallsPastTheTimeout)
{
	auto service = serve(false, 60);
	std::vector<std::string> all = hits(*service);
	servers[2]->signal(SIGSTOP);
	for (int request = 0; request < 6; ++request)
		EXPECT_EQ(hits(*service), all);
	EXPECT_EQ(lines_logged(*service, name_of(2) + " failed, passed over for 60 s"), 1u);
	servers[2]->signal(SIGCONT);
}

TEST_F(ReplicatedShards, AnswerAShardWithNoCopyLeft503NamingItUntilOneIsBack)
{
	auto service = serve();
	std::vector<std::string> all = hits(*service);
	servers[2]->stop(SIGTERM);
	servers[3]->stop(SIGTERM);
	searchd_test::raw_reply reply = service->get(PAGE);
	EXPECT_EQ(reply.status(), 503);
	EXPECT_NE(reply.body().find("shard 2 of 2 (" + name_of(2) + ", " + name_of(3) +
			  ") cannot be reached"),
		std::string::npos)
		<< reply.body();
	EXPECT_EQ(service->get(PAGE).status(), 503);
	restart(3);
	EXPECT_TRUE(comes_back(*service, all));
}

TEST_F(ReplicatedShards, AnswerWithTheOtherShardsHitsWhenPartialAndSaySo)
{
	auto service = serve(true);
	std::vector<std::string> all = hits(*service);
	servers[0]->stop(SIGTERM);
	servers[1]->stop(SIGTERM);
	std::string page = service->get(PAGE).body();
	std::string missing = "shard 1 of 2 (" + name_of(0) + ", " + name_of(1) + ")";
	EXPECT_NE(page.find("Left out: " + missing + ": no copy answers."), std::string::npos)
		<< page;
	EXPECT_TRUE(logged(*service, "answered without " + missing));
	// Shard b holds every third document: 4 of the 12, found as they were.
	std::vector<std::string> left = searchd_test::hit_entries(page);
	EXPECT_EQ(left.size(), 4u);
	// Their Cached and Similar links too: the documents keep their numbers.
	for (const std::string &hit : left)
		EXPECT_NE(std::find(all.begin(), all.end(), hit), all.end()) << hit;
	restart(1);
	EXPECT_TRUE(comes_back(*service, all));
}

}  // namespace
