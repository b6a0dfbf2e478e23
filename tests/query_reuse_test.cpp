// Reuse of a recent search folder only while the folder is still what a user
// sees: a folder removed while something held it (a listing, a lookup), or one
// its last query's close is removing, is never handed to a later query for the
// same words; that query runs its own search. Each case was an empty result
// for a search that had hits.
#include <gtest/gtest.h>

#include <vector>

#include "emul/testing/vfs.h"
#include "emul/vfs.h"
#include "host/status.h"
#include "helpers/core_probe.h"
#include "helpers/query_fixture.h"
#include "test_support/results_page.h"

namespace {

const int PAGE_HITS = 3;

}  // namespace

class query_reuse_test : public query_test {
protected:
	void SetUp() override
	{
		query_test::SetUp();
		serve_page(results_page(1, numbered_hits(PAGE_HITS)));
	}

	// Runs the query again and expects a fresh search into a folder listed in
	// the root other than gone.
	void expect_a_new_search(const char *words, int64 gone, size_t requests_before)
	{
		std::vector<vfs_entry> entries;
		ASSERT_EQ(run_query(predicate_for(words), &entries), B_OK);
		EXPECT_EQ(entries.size(), (size_t)PAGE_HITS) << "the hits of the page";
		EXPECT_EQ(requests().size(), requests_before + 1) << "a search of its own";
		ASSERT_FALSE(entries.empty());
		EXPECT_NE(entries[0].pino, gone);
	}
};

// A file manager window on the folder holds it open while the user deletes it.
TEST_F(query_reuse_test, a_folder_removed_by_hand_while_open_is_not_reused)
{
	ASSERT_EQ(run_query(predicate_for("held open")), B_OK);
	int64 folder = lookup(root, "held open");
	ASSERT_NE(folder, 0);
	vfs_handle window;
	ASSERT_EQ(vfs_opendir(vid, folder, &window), B_OK);
	ASSERT_EQ(probe_unlink_recursive(vid, folder), B_OK);
	ASSERT_EQ(lookup(root, "held open"), 0);

	expect_a_new_search("held open", folder, 1);
	EXPECT_NE(lookup(root, "held open"), 0) << "the new folder is listed";
	EXPECT_EQ(vfs_closedir(vid, window), B_OK);
}

TEST_F(query_reuse_test, a_folder_removed_by_its_last_close_while_held_is_not_reused)
{
	remount_with("sync_unlink\n");
	serve_page(results_page(1, numbered_hits(PAGE_HITS)));
	std::vector<std::string> listing = list_names(root);
	ASSERT_EQ(run_query(predicate_for("glimpsed")), B_OK);
	EXPECT_EQ(list_names(root), listing) << "the close removed it";
	// Something looked the folder up while its query ran and holds it still.
	void *cookie = nullptr;
	ASSERT_EQ(vfs_open_query(vid, predicate_for("glimpsed again").c_str(), &cookie), B_OK);
	int64 held = 0;
	ASSERT_EQ(vfs_lookup(vid, root, "glimpsed again", &held), B_OK);
	ASSERT_EQ(vfs_close_query(vid, cookie), B_OK);
	ASSERT_EQ(lookup(root, "glimpsed again"), 0);

	expect_a_new_search("glimpsed again", held, 2);
	EXPECT_EQ(list_names(root), listing) << "the new folder went with its close";
	EXPECT_EQ(vfs_put(vid, held), B_OK);
}

// The folder was found among the recent ones but cannot be had any more (it
// went between the finding and the taking): that step's failure is the query's,
// and nothing else is made or asked.
TEST_F(query_reuse_test, a_recent_folder_that_cannot_be_had_fails_the_query)
{
	ASSERT_EQ(run_query(predicate_for("fleeting")), B_OK);
	std::vector<std::string> listing = list_names(root);
	vfs_fail_nth_get_vnode(1);
	EXPECT_EQ(run_query(predicate_for("fleeting")), B_ERROR);
	vfs_fail_nth_get_vnode(0);
	EXPECT_EQ(requests().size(), 1u);
	EXPECT_EQ(list_names(root), listing);
	EXPECT_EQ(run_query(predicate_for("fleeting")), B_OK) << "the folder is reused again";
	EXPECT_EQ(requests().size(), 1u);
}
