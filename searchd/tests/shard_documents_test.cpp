// The document channel against Xapian's own shard servers, xapian-tcpsrv
// and xapian-progsrv: the documents of a page asked at once come back
// whole and in order, as Xapian reads them; a missing one, a stalled
// server and an index updated in place are met as a search needs.
#include <csignal>
#include <gtest/gtest.h>
#include <xapian.h>

#include "searchd_fixture.h"
#include "shard_documents.h"
#include "shard_servers.h"

namespace {

using searchd_test::SHARD_SERVER;

class ShardDocuments : public ::testing::Test {
protected:
	void SetUp() override
	{
		if (!searchd_test::on_path(SHARD_SERVER))
			GTEST_SKIP() << SHARD_SERVER
				     << " is not installed (Debian package xapian-tools)";
		searchd_test::build_fixture_index(index());
		server = searchd_test::start_shard(index(), port);
		ASSERT_TRUE(server) << "the shard server did not start";
		tcp.how = searchd::shard_endpoint::transport::tcp;
		tcp.where = "127.0.0.1";
		tcp.port = port;
	}

	std::string index() const { return dir.path("index"); }

	std::vector<std::string> as_xapian_reads(const std::vector<Xapian::docid> &ids) const
	{
		Xapian::Database db(index());
		std::vector<std::string> data;
		for (Xapian::docid id : ids)
			data.push_back(db.get_document(id).get_data());
		return data;
	}

	searchd_test::scratch_dir dir;
	unsigned short port = 0;
	std::unique_ptr<searchd_test::child_process> server;
	searchd::shard_endpoint tcp;
};

TEST_F(ShardDocuments, ReadEveryDocumentAskedInTheOrderAskedOverEitherTransport)
{
	searchd::shard_endpoint program;
	program.how = searchd::shard_endpoint::transport::program;
	program.where = "xapian-progsrv";
	program.args = index();
	const std::vector<Xapian::docid> first = {3, 1, 12, 5, 5}, second = {7, 2};
	for (const searchd::shard_endpoint &endpoint : {tcp, program}) {
		auto channel = searchd::shard_documents::open(endpoint, 5);
		ASSERT_TRUE(channel) << endpoint.name();
		channel->ask(first);
		channel->ask(second);
		std::vector<Xapian::docid> both = first;
		both.insert(both.end(), second.begin(), second.end());
		EXPECT_EQ(channel->answers(), as_xapian_reads(both)) << endpoint.name();
		channel->ask({4});
		EXPECT_EQ(channel->answers(), as_xapian_reads({4})) << endpoint.name();
	}
}

TEST_F(ShardDocuments, TellAMissingDocumentAndStayUsable)
{
	auto channel = searchd::shard_documents::open(tcp, 5);
	ASSERT_TRUE(channel);
	channel->ask({2, 999, 4});
	EXPECT_THROW(channel->answers(), Xapian::DocNotFoundError);
	channel->ask({4});
	EXPECT_EQ(channel->answers(), as_xapian_reads({4}));
}

TEST_F(ShardDocuments, GiveUpOnAStalledServerNamingIt)
{
	auto channel = searchd::shard_documents::open(tcp, 0.3);
	ASSERT_TRUE(channel);
	server->signal(SIGSTOP);
	channel->ask({1});
	try {
		channel->answers();
		ADD_FAILURE() << "a stalled server answered";
	} catch (const Xapian::NetworkTimeoutError &error) {
		EXPECT_EQ(error.get_context(),
			"remote:tcp(127.0.0.1:" + std::to_string(port) + ")");
	}
	server->signal(SIGCONT);
}

TEST_F(ShardDocuments, FailToReachAServerThatIsGoneNamingIt)
{
	server->stop(SIGTERM);
	try {
		searchd::shard_documents::open(tcp, 1);
		ADD_FAILURE() << "a stopped server was reached";
	} catch (const Xapian::NetworkError &error) {
		EXPECT_EQ(error.get_context(), tcp.error_context());
	}
}

TEST_F(ShardDocuments, SeeAnIndexUpdatedInPlaceOnceReopened)
{
	auto channel = searchd::shard_documents::open(tcp, 5);
	ASSERT_TRUE(channel);
	Xapian::docid added;
	{
		Xapian::WritableDatabase db(index(), Xapian::DB_OPEN);
		Xapian::Document doc;
		doc.set_data("added in place");
		added = db.add_document(doc);
		db.commit();
	}
	channel->ask_reopen();
	channel->reopened();
	channel->ask({added});
	EXPECT_EQ(channel->answers(), std::vector<std::string>{"added in place"});
}

}  // namespace
