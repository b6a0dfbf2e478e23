// A folder removed while something still holds it (a file manager window on
// it, the search that is filling it) is gone from its parent at once, and
// nothing can be made in it afterwards: such an entry would be reachable by no
// one yet counted and kept until unmount, pointing at a folder that is freed
// when its last holder lets go.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "emul/vfs.h"
#include "host/status.h"
#include "helpers/core_probe.h"
#include "helpers/query_fixture.h"
#include "test_support/results_page.h"
#include "helpers/volume_census.h"

namespace {

const std::chrono::milliseconds ANSWER_DELAY(300);
const std::chrono::milliseconds POLL(5);
const int POLLS = 200;

}  // namespace

class removed_folder_test : public query_test {};

TEST_F(removed_folder_test, nothing_is_made_in_a_removed_folder)
{
	ASSERT_EQ(vfs_mkdir(vid, root, "doomed", 0755), B_OK);
	int64 folder = 0;
	ASSERT_EQ(vfs_lookup(vid, root, "doomed", &folder), B_OK);
	ASSERT_EQ(vfs_rmdir(vid, root, "doomed"), B_OK);

	EXPECT_EQ(status_name(vfs_mkdir(vid, folder, "inner", 0755)),
		status_name(B_ENTRY_NOT_FOUND));
	int64 made = 0;
	EXPECT_EQ(status_name(probe_create(vid, folder, "a file", false, true, &made)),
		status_name(B_ENTRY_NOT_FOUND));
	EXPECT_EQ(vfs_put(vid, folder), B_OK);
	expect_consistent(vid, "once the folder is let go");
}

// The user removes the new search folder, still empty, while its page is on
// its way: the hits find no folder, the query has no entries, and the same
// words asked again make a search of their own.
TEST_F(removed_folder_test, a_search_folder_removed_during_its_search_gets_no_bookmarks)
{
	serve({loopback_script{{{http_ok(results_page(1, numbered_hits(3))), ANSWER_DELAY}}},
		loopback_script::whole(http_ok(results_page(1, numbered_hits(3))))});
	const std::vector<std::string> listing = list_names(root);
	int32 opened = B_ERROR;
	void *cookie = nullptr;
	std::thread search([&] {
		opened = vfs_open_query(vid, predicate_for("short lived").c_str(), &cookie);
	});
	int64 folder = 0;
	for (int n = 0; n < POLLS && (folder = lookup(root, "short lived")) == 0; n++)
		std::this_thread::sleep_for(POLL);
	int32 removed = vfs_rmdir(vid, root, "short lived");
	search.join();

	ASSERT_NE(folder, 0) << "the folder appears before the page comes";
	EXPECT_EQ(removed, B_OK) << "empty while the page is awaited";
	ASSERT_EQ(opened, B_OK);
	vfs_entry entry;
	bool end = false;
	EXPECT_EQ(vfs_read_query(vid, cookie, &entry, &end), B_OK);
	EXPECT_TRUE(end) << "no bookmarks";
	EXPECT_EQ(list_names(root), listing);

	std::vector<vfs_entry> again;
	EXPECT_EQ(run_query(predicate_for("short lived"), &again), B_OK);
	EXPECT_EQ(again.size(), 3u) << "a search of its own";
	EXPECT_EQ(vfs_close_query(vid, cookie), B_OK);
	int64 made = lookup(root, "short lived");
	EXPECT_NE(made, 0);
	EXPECT_EQ(probe_unlink_recursive(vid, made), B_OK);
	expect_consistent(vid, "after the searches");
}
