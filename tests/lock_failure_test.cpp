// Queries when a lock cannot be taken: the failure is the call's, and nothing
// the volume promises is lost to it. An open query always holds its folder, so
// another query's last close never removes the folder under it; a last close
// that cannot take the folder off the recent ones keeps the folder, which later
// queries still reuse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emul/testing/sync.h"
#include "emul/vfs.h"
#include "host/status.h"
#include "helpers/core_probe.h"
#include "helpers/query_fixture.h"
#include "test_support/results_page.h"

namespace {

const int PAGE_HITS = 3;
const uint64_t SWEEP_LIMIT = 500;

int32 read_all(int32 vid, void *cookie, std::vector<vfs_entry> *entries)
{
	for (int guard = 0; guard < 100; guard++) {
		vfs_entry entry;
		bool end = false;
		int32 status = vfs_read_query(vid, cookie, &entry, &end);
		if (status != B_OK || end)
			return status;
		entries->push_back(entry);
	}
	return B_ERROR;
}

}  // namespace

class lock_failure_test : public query_test {
protected:
	void SetUp() override
	{
		query_test::SetUp();
		remount_with("sync_unlink\n");
	}

	void TearDown() override
	{
		lock_fail_nth(0);
		query_test::TearDown();
	}
};

// The nth taking of a lock fails while a new folder is searched and its query
// attached, for every n the open reaches. A query that opens holds its folder:
// a second query that reuses the folder and closes first leaves every bookmark
// of the folder for the first to read.
TEST_F(lock_failure_test, an_open_query_holds_its_folder_whatever_lock_fails)
{
	std::vector<std::string> listing = list_names(root);
	uint64_t n = 1;
	for (; n <= SWEEP_LIMIT; n++) {
		serve_page(results_page(1, numbered_hits(PAGE_HITS)));
		std::string where = "lock taking " + std::to_string(n);
		void *first = nullptr;
		lock_fail_nth(n);
		int32 opened = vfs_open_query(vid, predicate_for("held").c_str(), &first);
		bool fired = lock_failure_fired();
		lock_fail_nth(0);
		if (opened != B_OK) {
			EXPECT_TRUE(fired) << where << ": failed with " << opened;
		} else {
			// A bookmark whose creation met the failure is missing from both.
			std::vector<vfs_entry> reused, entries;
			ASSERT_EQ(run_query(predicate_for("held"), &reused), B_OK) << where;
			EXPECT_EQ(read_all(vid, first, &entries), B_OK) << where;
			EXPECT_EQ(entries.size(), reused.size()) << where;
			EXPECT_GE(entries.size(), (size_t)PAGE_HITS - 1) << where;
			EXPECT_EQ(vfs_close_query(vid, first), B_OK) << where;
		}
		// A folder whose query could not be attached stays a recent folder;
		// the next query reuses it and its last close removes it.
		if (lookup(root, "held") != 0) {
			EXPECT_EQ(run_query(predicate_for("held")), B_OK) << where;
		}
		EXPECT_EQ(list_names(root), listing) << where;
		if (!fired)
			break;
	}
	EXPECT_LT(n, SWEEP_LIMIT) << "a run the failure never reached";
}

// The last close cannot take the folder off the recent ones: it says so, and
// the folder stays whole, reused by the next query without a request.
TEST_F(lock_failure_test, a_last_close_that_cannot_forget_the_folder_keeps_it)
{
	serve_page(results_page(1, numbered_hits(PAGE_HITS)));
	void *cookie = nullptr;
	ASSERT_EQ(vfs_open_query(vid, predicate_for("kept").c_str(), &cookie), B_OK);
	lock_fail_next(probe_volume_lock(vid));
	EXPECT_EQ(vfs_close_query(vid, cookie), B_BAD_SEM_ID);
	EXPECT_TRUE(lock_failure_fired());
	ASSERT_NE(lookup(root, "kept"), 0) << "the folder was removed all the same";

	std::vector<vfs_entry> entries;
	EXPECT_EQ(run_query(predicate_for("kept"), &entries), B_OK);
	EXPECT_EQ(entries.size(), (size_t)PAGE_HITS);
	EXPECT_EQ(requests().size(), 1u) << "the kept folder was reused";
	EXPECT_EQ(lookup(root, "kept"), 0) << "the reusing query's last close removed it";
}
