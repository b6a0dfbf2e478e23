// The document channel against Xapian's own shard servers, xapian-tcpsrv
// and xapian-progsrv: the documents of a page asked at once come back
// whole and in order, as Xapian reads them; a missing one, a stalled
// server and an index updated in place are met as a search needs; a peer
// that names a message of any length is refused before it is read.
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <xapian.h>

#include "child_process.h"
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

// A peer on a free loopback port that, to the one connection it takes,
// writes `bytes` and then reads until the other end closes, for at most
// PEER_SECONDS.
class raw_peer {
public:
	explicit raw_peer(std::string bytes) : serving_([this, bytes] { serve(bytes); }) {}
	~raw_peer() { serving_.join(); }

	unsigned short port() const { return listening_.port; }

private:
	static const int PEER_SECONDS = 10;

	void serve(const std::string &bytes)
	{
		pollfd wait = {listening_.sock, POLLIN, 0};
		if (poll(&wait, 1, PEER_SECONDS * 1000) != 1)
			return;
		int peer = accept(listening_.sock, nullptr, nullptr);
		if (peer < 0)
			return;
		if (send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
			static_cast<ssize_t>(bytes.size())) {
			char sink[4096];
			wait = {peer, POLLIN, 0};
			while (poll(&wait, 1, PEER_SECONDS * 1000) == 1 &&
				read(peer, sink, sizeof sink) > 0) {
			}
		}
		close(peer);
	}

	searchd_test::held_port listening_;  // made before the thread that takes from it
	std::thread serving_;
};

// A message of type `type` that says it holds 2^39 + 255 bytes, followed by a few.
std::string huge_message(unsigned char type)
{
	std::string message(1, static_cast<char>(type));
	message += '\xff';  // a long length: 7 bits a byte from here, lowest first
	message += std::string(5, '\0');
	message += '\x90';  // 16 << 35, the last group marked
	return message + "some bytes";
}

TEST(ShardDocumentsPeer, RefuseAMessageLongerThanAnyRecordAtOnce)
{
	const std::string greeting = std::string("\x00\x01", 2) + "\x27";  // version 39
	struct row {
		const char *name;
		std::string bytes;
		bool greeted;
	};
	const row rows[] = {
		{"a huge greeting", huge_message(0), false},
		{"a huge document", greeting + huge_message(5), true},
	};
	for (const row &r : rows) {
		raw_peer peer(r.bytes);
		searchd::shard_endpoint endpoint;
		endpoint.how = searchd::shard_endpoint::transport::tcp;
		endpoint.where = "127.0.0.1";
		endpoint.port = peer.port();
		const double timeout = 5;
		auto started = std::chrono::steady_clock::now();
		try {
			auto channel = searchd::shard_documents::open(endpoint, timeout);
			ASSERT_EQ(r.greeted, channel != nullptr) << r.name;
			channel->ask({1});
			channel->answers();
			ADD_FAILURE() << r.name << ": the message was taken";
		} catch (const Xapian::NetworkTimeoutError &error) {
			ADD_FAILURE() << r.name
				      << ": waited for the message: " << error.get_description();
		} catch (const Xapian::NetworkError &error) {
			EXPECT_EQ(error.get_msg(), "A message from the shard of more than 128 MiB")
				<< r.name;
			EXPECT_EQ(error.get_context(), endpoint.error_context()) << r.name;
		}
		EXPECT_LT(std::chrono::steady_clock::now() - started,
			std::chrono::duration<double>(timeout))
			<< r.name;
	}
}

}  // namespace
