// The notifier over a volume mounted in this process, with a kernel of the
// test's making: which invalidations reach it while folders fill and entries
// go, and which notices the front end's subscriptions hear at all.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "emul/notify.h"
#include "emul/vfs.h"
#include "frontends/fuse/fuse_notifier.h"
#include "host/kernel.h"
#include "host/status.h"
#include "helpers/core_probe.h"
#include "helpers/query_fixture.h"
#include "test_support/results_page.h"

namespace {

const std::chrono::seconds pass_on_wait(10);
const int bookmarks_in_folder = 200;
const int page_hits = 300;

// What the notifier told the kernel, and what the kernel holds: the statuses
// it was sent and the entries it looked up.
class recording_kernel {
public:
	kernel_caches caches()
	{
		return kernel_caches{[this](int64 parent, int64 id, std::string *name) {
					     std::lock_guard<std::mutex> guard(mutex_);
					     auto entry = looked_up_.find(id);
					     if (entry == looked_up_.end() ||
						     entry->second.first != parent)
						     return false;
					     *name = entry->second.second;
					     return true;
				     },
			[this](int64 id) {
				std::lock_guard<std::mutex> guard(mutex_);
				return sent_.erase(id) != 0;
			},
			[this](int64 parent, int64, const std::string &name) {
				std::lock_guard<std::mutex> guard(mutex_);
				entries_.push_back(std::to_string(parent) + "/" + name);
				changed_.notify_all();
			},
			[this](int64 id) {
				std::lock_guard<std::mutex> guard(mutex_);
				statuses_[id]++;
				changed_.notify_all();
			}};
	}

	void send_status(int64 id)
	{
		std::lock_guard<std::mutex> guard(mutex_);
		sent_.insert(id);
	}

	void look_up(int64 parent, int64 id, const std::string &name)
	{
		std::lock_guard<std::mutex> guard(mutex_);
		looked_up_[id] = {parent, name};
	}

	// Waits until the notifier has passed on everything announced before: the
	// marker's status, sent and changed now, comes after all of it in the queue.
	bool settle(int32 vid, int64 marker)
	{
		send_status(marker);
		notify_listener(B_STAT_CHANGED, vid, 0, 0, marker, nullptr);
		std::unique_lock<std::mutex> lock(mutex_);
		bool seen = changed_.wait_for(lock, pass_on_wait,
			[&] { return statuses_[marker] > 0; });
		statuses_.erase(marker);
		return seen;
	}

	int status_invalidations(int64 id)
	{
		std::lock_guard<std::mutex> guard(mutex_);
		return statuses_.count(id) != 0 ? statuses_[id] : 0;
	}

	size_t status_invalidation_count()
	{
		std::lock_guard<std::mutex> guard(mutex_);
		return statuses_.size();
	}

	std::vector<std::string> entry_invalidations()
	{
		std::lock_guard<std::mutex> guard(mutex_);
		return entries_;
	}

private:
	std::mutex mutex_;
	std::condition_variable changed_;
	std::set<int64> sent_;
	std::map<int64, std::pair<int64, std::string>> looked_up_;
	std::map<int64, int> statuses_;
	std::vector<std::string> entries_;
};

class fuse_notifier_test : public query_test {
protected:
	void SetUp() override
	{
		query_test::SetUp();
		notifier = std::make_unique<fuse_notifier>(vid, kernel.caches());
		notifier->start();
		ASSERT_EQ(probe_create(vid, root, "marker", true, false, &marker), B_OK);
		ASSERT_TRUE(kernel.settle(vid, marker));
	}
	void TearDown() override
	{
		notifier.reset();
		query_test::TearDown();
	}

	recording_kernel kernel;
	std::unique_ptr<fuse_notifier> notifier;
	int64 marker = 0;
};

TEST_F(fuse_notifier_test, a_folder_that_fills_is_invalidated_once_for_each_status_sent)
{
	int64 folder = 0;
	ASSERT_EQ(probe_create(vid, root, "box", true, false, &folder), B_OK);
	kernel.send_status(folder);
	for (int i = 0; i < bookmarks_in_folder; i++) {
		int64 id = 0;
		ASSERT_EQ(probe_create(vid, folder, "Shared title", false, true, &id), B_OK);
	}
	// An answer that waits for the notifier finds the kernel told already.
	notifier->wait_until_told();
	EXPECT_EQ(kernel.status_invalidations(folder), 1);

	// The kernel asks for the status again: the next change is told again.
	kernel.send_status(folder);
	int64 more = 0;
	ASSERT_EQ(probe_create(vid, folder, "Shared title", false, true, &more), B_OK);
	ASSERT_TRUE(kernel.settle(vid, marker));
	EXPECT_EQ(kernel.status_invalidations(folder), 2);
	// Neither the root (not sent) nor any bookmark was told of.
	EXPECT_EQ(kernel.status_invalidation_count(), 1u);
	EXPECT_TRUE(kernel.entry_invalidations().empty());
}

TEST_F(fuse_notifier_test,
	a_removal_is_told_when_the_kernel_looked_the_entry_up_and_did_not_remove_it)
{
	int64 folder = 0;
	ASSERT_EQ(probe_create(vid, root, "box", true, false, &folder), B_OK);
	const char *names[] = {"seen", "unseen", "removed by the kernel"};
	std::map<std::string, int64> ids;
	for (const char *name : names)
		ASSERT_EQ(probe_create(vid, folder, name, false, false, &ids[name]), B_OK);
	kernel.look_up(folder, ids["seen"], "seen");
	kernel.look_up(folder, ids["removed by the kernel"], "removed by the kernel");
	EXPECT_EQ(vfs_unlink(vid, folder, "seen"), B_OK);
	EXPECT_EQ(vfs_unlink(vid, folder, "unseen"), B_OK);
	{
		fuse_notifier::kernel_removal own(folder);
		EXPECT_EQ(vfs_unlink(vid, folder, "removed by the kernel"), B_OK);
	}
	ASSERT_TRUE(kernel.settle(vid, marker));
	EXPECT_EQ(kernel.entry_invalidations(),
		std::vector<std::string>{std::to_string(folder) + "/seen"});
	EXPECT_EQ(kernel.status_invalidations(folder), 0) << "its status was never sent";
}

TEST_F(fuse_notifier_test, a_search_tells_the_root_once_and_nothing_of_its_new_folder)
{
	serve_page(results_page(1, numbered_hits(page_hits)));
	kernel.send_status(root);
	int listened = 0;
	std::set<int32> codes_heard;
	int token = notifications_subscribe(notification_codes({B_STAT_CHANGED}),
		[&](const notification &n) {
			listened++;
			codes_heard.insert(n.code);
		});
	std::vector<vfs_entry> entries;
	ASSERT_EQ(run_query(predicate_for("many hits"), &entries), B_OK);
	notifications_unsubscribe(token);
	ASSERT_EQ(entries.size(), (size_t)page_hits);
	ASSERT_TRUE(kernel.settle(vid, marker));
	EXPECT_EQ(kernel.status_invalidations(root), 1);
	EXPECT_EQ(kernel.status_invalidation_count(), 1u);
	// A listener hears the codes it asked for alone: one folder status a hit
	// and the root's, none of the attribute notices.
	EXPECT_EQ(codes_heard, std::set<int32>{B_STAT_CHANGED});
	EXPECT_EQ(listened, page_hits + 1);
}

TEST(notification_capture, keeps_only_the_codes_asked_for)
{
	notifications_keep(false);
	notifications_capture_start(notification_codes({B_ENTRY_CREATED, B_ENTRY_REMOVED}));
	notify_listener(B_ENTRY_CREATED, 7, 1, 0, 2, "made");
	notify_listener(B_ATTR_CHANGED, 7, 0, 0, 2, "META:title");
	notify_listener(B_STAT_CHANGED, 7, 0, 0, 1, nullptr);
	notify_listener(B_ENTRY_REMOVED, 7, 1, 0, 2, nullptr);
	std::vector<notification> taken = notifications_capture_take();
	notify_listener(B_ENTRY_CREATED, 7, 1, 0, 3, "after");
	EXPECT_TRUE(notifications_capture_take().empty()) << "the capture has ended";
	ASSERT_EQ(taken.size(), 2u);
	EXPECT_EQ(taken[0].code, B_ENTRY_CREATED);
	EXPECT_EQ(taken[0].name, "made");
	EXPECT_EQ(taken[1].code, B_ENTRY_REMOVED);
}

TEST(notification_capture, of_one_directory_keeps_only_its_entries)
{
	notifications_keep(false);
	notifications_capture_start(notification_codes({B_ENTRY_CREATED}), 1);
	notify_listener(B_ENTRY_CREATED, 7, 1, 0, 2, "folder");
	notify_listener(B_ENTRY_CREATED, 7, 2, 0, 3, "bookmark");
	notify_listener(B_ENTRY_CREATED, 7, 2, 0, 4, "another");
	notify_listener(B_ENTRY_REMOVED, 7, 1, 0, 2, nullptr);
	std::vector<notification> taken = notifications_capture_take();
	notifications_capture_start(notification_codes({B_ENTRY_CREATED}));
	notify_listener(B_ENTRY_CREATED, 7, 2, 0, 5, "anywhere");
	std::vector<notification> anywhere = notifications_capture_take();
	ASSERT_EQ(taken.size(), 1u);
	EXPECT_EQ(taken[0].name, "folder");
	ASSERT_EQ(anywhere.size(), 1u) << "a later capture of any directory";
	EXPECT_EQ(anywhere[0].name, "anywhere");
}

}  // namespace
