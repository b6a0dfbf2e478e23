// A search folder halfway through its bookmarks does not hold up the rest of
// the volume: with its search stopped in the middle of a creation, another
// thread lists the root, looks entries up by name and states nodes by id.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "emul/notify.h"
#include "emul/vfs.h"
#include "host/kernel.h"
#include "host/status.h"
#include "helpers/query_fixture.h"
#include "test_support/results_page.h"

namespace {

const int page_hits = 400;
// Far longer than any answer takes: reaching it means the volume is held up.
const std::chrono::seconds held_up(20);

}  // namespace

using filling_folder_test = query_test;

TEST_F(filling_folder_test, the_root_answers_while_a_search_is_halfway_through_its_bookmarks)
{
	remount_with("max_results 1000\n");
	serve_page(results_page(1, numbered_hits(page_hits)));
	int64 readme = lookup(root, "README");
	ASSERT_NE(readme, 0);

	std::mutex mutex;
	std::condition_variable changed;
	bool halfway = false, answered = false, answered_in_time = false;
	int bookmarks = 0;
	// Runs on the search's thread, inside the creation of a bookmark.
	int token = notifications_subscribe(notification_codes({B_ENTRY_CREATED}),
		[&](const notification &n) {
			if (n.volume_id != vid || n.a == root || ++bookmarks != page_hits / 2)
				return;
			std::unique_lock<std::mutex> lock(mutex);
			halfway = true;
			changed.notify_all();
			answered_in_time =
				changed.wait_for(lock, held_up, [&] { return answered; });
		});
	std::vector<std::string> root_names;
	int64 found = 0;
	int32 stated = B_ERROR;
	std::thread elsewhere([&] {
		std::unique_lock<std::mutex> lock(mutex);
		if (!changed.wait_for(lock, held_up, [&] { return halfway; }))
			return;
		lock.unlock();
		root_names = list_names(root);
		found = lookup(root, "README");
		vfs_stat st;
		stated = vfs_stat_node(vid, readme, &st);
		lock.lock();
		answered = true;
		changed.notify_all();
	});
	std::vector<vfs_entry> entries;
	int32 searched = run_query(predicate_for("many hits"), &entries);
	elsewhere.join();
	notifications_unsubscribe(token);

	ASSERT_EQ(searched, B_OK);
	EXPECT_EQ(entries.size(), (size_t)page_hits);
	ASSERT_TRUE(halfway);
	EXPECT_TRUE(answered_in_time);
	EXPECT_EQ(found, readme);
	EXPECT_EQ(status_name(stated), status_name(B_OK));
	EXPECT_NE(std::find(root_names.begin(), root_names.end(), "many hits"), root_names.end())
		<< "the folder being filled is listed in the root";
}
