// Many threads on one volume at once: queries for the same and for different
// words against a loopback service, listings, lookups, attribute reads, and in
// one form removals of search folders, all bounded in time and count. Built for
// the thread sanitizer (preset tsan). The short form runs in the suite; set
// SORVEXFS_STRESS_SECONDS for a longer run. Afterwards the volume must be
// consistent, and unmount must give back every block and semaphore.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "emul/heap.h"
#include "emul/sync.h"
#include "host/status.h"
#include "helpers/core_probe.h"
#include "helpers/query_fixture.h"
#include "test_support/results_page.h"
#include "helpers/volume_census.h"
#include "helpers/volume_statuses.h"

namespace {

const int THREADS = 8;
const int PAGE_HITS = 3;
const int SHORT_RUN_MS = 1500;
const int SHORT_RUN_OPERATIONS = 400;
const int LONG_RUN_OPERATIONS = 10000000;
const uint32 STRING_TYPE = 0x43535452;  // 'CSTR'
const char *const shared_words[] = {"alpha", "beta", "gamma"};
const char *const built_in_names[] = {"Search Sorvex", "README", "Author"};

// The run's bounds: the short form's, or SORVEXFS_STRESS_SECONDS with a count
// that the time reaches first.
struct run_bounds {
	std::chrono::milliseconds length;
	int operations_per_thread;
};

run_bounds bounds()
{
	const char *seconds = std::getenv("SORVEXFS_STRESS_SECONDS");
	if (seconds != nullptr && std::atoi(seconds) > 0)
		return {std::chrono::seconds(std::atoi(seconds)), LONG_RUN_OPERATIONS};
	return {std::chrono::milliseconds(SHORT_RUN_MS), SHORT_RUN_OPERATIONS};
}

bool is_built_in(const std::string &name)
{
	for (const char *built_in : built_in_names)
		if (name == built_in)
			return true;
	return false;
}

enum class removals { by_last_close, also_by_hand };

}  // namespace

class stress_test : public query_test {
protected:
	void SetUp() override
	{
		semaphores_before = sem_live_count();
		query_test::SetUp();
		remount_with("sync_unlink\n");
		serve_page(results_page(1, numbered_hits(PAGE_HITS)));
	}

	// Runs the threads, each a loop of random operations until the time or its
	// count is up.
	void run_threads(removals mode)
	{
		const run_bounds run = bounds();
		const auto deadline = std::chrono::steady_clock::now() + run.length;
		std::vector<std::thread> threads;
		for (int t = 0; t < THREADS; t++) {
			threads.emplace_back([this, t, mode, deadline, run] {
				std::mt19937 random(1000 + t);
				for (int n = 0; n < run.operations_per_thread &&
					std::chrono::steady_clock::now() < deadline;
					n++)
					one_operation(random, t, mode);
			});
		}
		for (std::thread &thread : threads)
			thread.join();
	}

	// A folder open in a listing when its last query closes is held open and
	// stays, as designed; so where every folder must go with its last close,
	// search folders are looked up and stated but not listed.
	void one_operation(std::mt19937 &random, int thread, removals mode)
	{
		unsigned pick = random() % (mode == removals::also_by_hand ? 6 : 3);
		switch (pick) {
		case 0: query(shared_words[random() % 3], mode); break;
		case 1: query("words of thread " + std::to_string(thread), mode); break;
		case 2: list_and_look_up(root); break;
		case 3: list_a_search_folder(random); break;
		case 4: remove_a_search_folder(random, true); break;
		default: remove_a_search_folder(random, false); break;
		}
	}

	void record_fault(const std::string &fault)
	{
		std::lock_guard<std::mutex> guard(faults_mutex);
		faults.push_back(fault);
	}

	// Records a status the volume never gives, or one this operation must not give.
	void check(int32 status, bool allowed, const char *what)
	{
		if (!is_volume_status(status) || !allowed)
			record_fault(std::string(what) + ": " + status_name(status));
	}

	void query(const std::string &words, removals mode)
	{
		void *cookie = nullptr;
		int32 status = vfs_open_query(vid, predicate_for(words).c_str(), &cookie);
		// A folder removed (by hand, or by the close of its last query) between
		// its finding and its reuse is gone when the open takes it, which fails
		// the open; nothing else may.
		check(status, status == B_OK || status == B_ENTRY_NOT_FOUND, "open query");
		if (status != B_OK)
			return;
		queries++;
		int entries = 0;
		for (;; entries++) {
			vfs_entry entry;
			bool end = false;
			status = vfs_read_query(vid, cookie, &entry, &end);
			check(status, status == B_OK, "read query");
			if (status != B_OK || end)
				break;
			read_title(entry.ino, mode);
		}
		// Only a removal by hand may take bookmarks from under an open query.
		if (entries != PAGE_HITS && mode == removals::by_last_close)
			record_fault("query for \"" + words + "\" gave " + std::to_string(entries) +
				" entries");
		status = vfs_close_query(vid, cookie);
		check(status, status == B_OK, "close query");
	}

	void read_title(int64 bookmark, removals mode)
	{
		uint32 type = 0;
		int64 size = 0;
		// A bookmark removed by hand may go between any two calls.
		bool may_go = mode == removals::also_by_hand;
		int32 status = vfs_stat_attr(vid, bookmark, "META:title", &type, &size);
		check(status, status == B_OK || (may_go && status == B_ENTRY_NOT_FOUND),
			"stat title");
		if (status != B_OK)
			return;
		std::vector<char> title((size_t)size);
		size_t length = title.size();
		status = vfs_read_attr(vid, bookmark, "META:title", STRING_TYPE, title.data(),
			&length, 0);
		check(status, status == B_OK || (may_go && status == B_ENTRY_NOT_FOUND),
			"read title");
	}

	// Entries may go while they are listed, so a lookup or stat that finds
	// nothing is no fault.
	std::vector<vfs_entry> list_and_look_up(int64 dir)
	{
		std::vector<vfs_entry> entries;
		vfs_handle handle;
		int32 status = vfs_opendir(vid, dir, &handle);
		check(status, status == B_OK || status == B_ENTRY_NOT_FOUND, "open folder");
		if (status != B_OK)
			return entries;
		for (;;) {
			vfs_entry entry;
			bool end = false;
			status = vfs_readdir(vid, handle, &entry, &end);
			check(status, status == B_OK, "read folder");
			if (status != B_OK || end)
				break;
			entries.push_back(entry);
		}
		check(vfs_closedir(vid, handle), true, "close folder");
		for (const vfs_entry &entry : entries) {
			if (entry.name == "." || entry.name == "..")
				continue;  // the host's to resolve
			int64 id = 0;
			status = vfs_lookup(vid, dir, entry.name.c_str(), &id);
			check(status, status == B_OK || status == B_ENTRY_NOT_FOUND, "look up");
			if (status == B_OK)
				vfs_put(vid, id);
			vfs_stat st{};
			status = vfs_stat_node(vid, entry.ino, &st);
			check(status, status == B_OK || status == B_ENTRY_NOT_FOUND, "stat");
		}
		return entries;
	}

	// A search folder of the root, or none.
	bool pick_search_folder(std::mt19937 &random, vfs_entry *folder)
	{
		std::vector<vfs_entry> candidates;
		for (const vfs_entry &entry : list_and_look_up(root))
			if (entry.name != "." && entry.name != ".." && !is_built_in(entry.name))
				candidates.push_back(entry);
		if (candidates.empty())
			return false;
		*folder = candidates[random() % candidates.size()];
		return true;
	}

	void list_a_search_folder(std::mt19937 &random)
	{
		vfs_entry folder;
		if (pick_search_folder(random, &folder))
			list_and_look_up(folder.ino);
	}

	void remove_a_search_folder(std::mt19937 &random, bool recursively)
	{
		vfs_entry folder;
		if (!pick_search_folder(random, &folder))
			return;
		int32 status = recursively ? probe_unlink_recursive(vid, folder.ino)
					   : vfs_rmdir(vid, root, folder.name.c_str());
		check(status, true, "remove a search folder");
	}

	void expect_no_faults_and_a_clean_unmount()
	{
		for (const std::string &fault : faults)
			ADD_FAILURE() << fault;
		EXPECT_GT(queries, THREADS) << "the threads ran queries";
		expect_consistent(vid, "after the threads");
		ASSERT_EQ(vfs_unmount(vid), B_OK);
		mounted = false;
		EXPECT_EQ(sem_live_count(), semaphores_before);
	}

	int64_t semaphores_before = 0;
	std::atomic<int> queries{0};
	std::mutex faults_mutex;  // guards faults
	std::vector<std::string> faults;
};

// With folders removed only by the close of their last query, every query sees
// all its hits and the root ends as it began.
TEST_F(stress_test, queries_closing_with_sync_unlink)
{
	const std::vector<std::string> root_before = take_census(vid).root_names;
	run_threads(removals::by_last_close);
	EXPECT_EQ(take_census(vid).root_names, root_before) << "every folder went with its close";
	expect_no_faults_and_a_clean_unmount();
}

TEST_F(stress_test, queries_with_folders_removed_by_hand)
{
	run_threads(removals::also_by_hand);
	expect_no_faults_and_a_clean_unmount();
}

// Several removals of one full folder at once, as when a user deletes a search
// folder while its last query's close deletes it too: each walk must hold the
// entry it is removing, which another walk may free at any moment.
TEST_F(stress_test, one_folder_removed_by_several_walks_at_once)
{
	const int ROUNDS = 20, ENTRIES = 30, WALKS = 4;
	for (int round = 0; round < ROUNDS; round++) {
		int64 folder = 0, entry = 0;
		ASSERT_EQ(probe_create(vid, root, "crowded", true, false, &folder), B_OK);
		for (int n = 0; n < ENTRIES; n++)
			ASSERT_EQ(probe_create(vid, folder, ("entry " + std::to_string(n)).c_str(),
					  false, true, &entry),
				B_OK);
		std::vector<std::thread> walks;
		for (int w = 0; w < WALKS; w++)
			walks.emplace_back([&] {
				int32 status = probe_unlink_recursive(vid, folder);
				check(status, true, "remove the crowded folder");
			});
		for (std::thread &walk : walks)
			walk.join();
		ASSERT_EQ(lookup(root, "crowded"), 0) << "round " << round;
		expect_consistent(vid, "round " + std::to_string(round));
	}
	EXPECT_EQ(queries, 0);
	for (const std::string &fault : faults)
		ADD_FAILURE() << fault;
}
