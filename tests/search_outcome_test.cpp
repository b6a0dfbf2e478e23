// What the host gathers of a search on the thread that runs it: the folder it
// made, the server's answer, the hits it had no room for, the cause of a
// failure and the exchange's timings.
#include <gtest/gtest.h>

#include <unistd.h>
#include <vector>

#include "emul/search_outcome.h"
#include "emul/vfs.h"
#include "helpers/query_fixture.h"
#include "host/status.h"
#include "test_support/results_page.h"

namespace {

class search_outcome_test : public query_test {
protected:
	// Runs the query for the words to its end while the host gathers.
	search_outcome search(const std::string &words)
	{
		search_outcome_start(vid);
		int32 status = run_query(predicate_for(words));
		return search_outcome_take(status);
	}
};

TEST_F(search_outcome_test, a_search_tells_its_folder_answer_and_timings)
{
	serve_page(results_page(1, numbered_hits(3)));
	search_outcome made = search("made here");
	EXPECT_EQ(made.status, B_OK);
	EXPECT_EQ(made.failure, search_failure::none);
	EXPECT_NE(made.folder_made, 0);
	EXPECT_EQ(made.folder_made, lookup(root, "made here"));
	EXPECT_EQ(made.server_answer, 200);
	EXPECT_FALSE(made.fetch_failed);
	EXPECT_EQ(made.hits_dropped, 0);
	const socket_exchange &exchange = made.exchange;
	EXPECT_TRUE(exchange.attempted && exchange.connected);
	EXPECT_EQ(exchange.address, "127.0.0.1");
	EXPECT_EQ(exchange.port, server->port());
	EXPECT_GE(exchange.connected_ms, 0);
	EXPECT_GE(exchange.first_byte_ms, exchange.connected_ms);
	EXPECT_GE(exchange.last_byte_ms, exchange.first_byte_ms);

	search_outcome reused = search("made here");
	EXPECT_EQ(reused.status, B_OK);
	EXPECT_EQ(reused.folder_made, 0) << "the folder was reused";
	EXPECT_EQ(reused.server_answer, 0) << "a reuse asks the server nothing";
	EXPECT_FALSE(reused.exchange.attempted);
	EXPECT_EQ(reused.exchange.first_byte_ms, -1);
}

// The node pool holds 5000 nodes, the root and its files among them.
TEST_F(search_outcome_test, a_page_larger_than_the_room_tells_the_hits_dropped)
{
	const int page_hits = 5010;
	serve_page(results_page(1, numbered_hits(page_hits)));
	search_outcome full = search("no room");
	EXPECT_EQ(full.status, B_OK);
	EXPECT_GT(full.hits_dropped, 0);
	std::vector<vfs_entry> entries = list_entries(lookup(root, "no room"));
	EXPECT_EQ((long)entries.size() - 2 + full.hits_dropped, page_hits)
		<< "kept (besides . and ..) and dropped";
}

TEST_F(search_outcome_test, a_refusing_server_is_the_cause_and_its_answer_told)
{
	serve({loopback_script::whole("HTTP/1.0 503 Service Unavailable\r\n\r\n")});
	search_outcome refused = search("refused");
	EXPECT_NE(refused.status, B_OK);
	EXPECT_EQ(refused.failure, search_failure::server_refused);
	EXPECT_EQ(refused.server_answer, 503);
	EXPECT_EQ(refused.folder_made, 0);
}

TEST_F(search_outcome_test, an_unreachable_service_is_the_cause)
{
	uint16_t port = 0;
	int bound = loopback_bound_socket(&port);
	ASSERT_GE(bound, 0);
	socket_map_port_80(port);
	search_outcome unreached = search("nobody there");
	close(bound);
	EXPECT_NE(unreached.status, B_OK);
	EXPECT_EQ(unreached.failure, search_failure::unreachable);
	EXPECT_TRUE(unreached.exchange.attempted);
	EXPECT_FALSE(unreached.exchange.connected);
	EXPECT_EQ(unreached.exchange.connected_ms, -1);
}

}  // namespace
