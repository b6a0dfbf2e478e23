// The volume under exhaustion. For mount, node creation, a whole query with its
// bookmarks (against a loopback service serving a page of three hits) and
// unmount, the 1st, 2nd, ... allocation, or semaphore creation, fails in turn
// until a run goes through that the fault never reached. Every run must return
// a status the volume is known to give, leave a volume whose listings work and
// whose node count matches the nodes a user can reach, leave no search folder
// behind a failed query, and give back every block, semaphore and module.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "emul/heap.h"
#include "emul/testing/heap.h"
#include "emul/modules.h"
#include "emul/sync.h"
#include "emul/testing/sync.h"
#include "fs/fs_entry.h"
#include "host/status.h"
#include "helpers/core_probe.h"
#include "helpers/query_fixture.h"
#include "test_support/results_page.h"
#include "helpers/volume_census.h"
#include "helpers/volume_statuses.h"

namespace {

struct fault_kind {
	const char *name;
	void (*arm)(uint64_t n);  // 0 disarms
	bool (*fired)();
};

const fault_kind fault_kinds[] = {
	{"allocation", heap_fail_nth, heap_failure_fired},
	{"semaphore", sem_fail_nth, sem_failure_fired},
};

const uint64_t SWEEP_LIMIT = 2000;
const int PAGE_HITS = 3;

// One path walked under the fault: prepare runs unarmed before each attempt,
// settle checks the outcome and puts the volume back for the next run.
struct fault_path {
	std::function<void()> prepare = [] {};
	std::function<int32()> attempt;
	std::function<void(int32 status, const std::string &where)> settle;
};

}  // namespace

class exhaustion_test : public query_test, public ::testing::WithParamInterface<fault_kind> {
protected:
	void SetUp() override
	{
		query_test::SetUp();
		serve_page(results_page(1, numbered_hits(PAGE_HITS)));
	}

	void unmount_fixture_volume()
	{
		ASSERT_EQ(vfs_unmount(vid), B_OK);
		mounted = false;
	}

	// Runs the path with the nth fault armed for n = 1, 2, ... and returns the
	// number of runs the fault reached.
	uint64_t sweep(const fault_path &path)
	{
		const fault_kind &fault = GetParam();
		const int64_t blocks = heap_live_blocks();
		const int64_t semaphores = sem_live_count();
		const int32_t modules = modules_held();
		for (uint64_t n = 1; n <= SWEEP_LIMIT; n++) {
			path.prepare();
			fault.arm(n);
			int32 status = path.attempt();
			bool fired = fault.fired();
			fault.arm(0);
			std::string where = std::string(fault.name) + " " + std::to_string(n) +
				" failed, status " + status_name(status);
			EXPECT_TRUE(is_volume_status(status)) << where;
			if (!fired) {
				EXPECT_EQ(status, B_OK) << where;
			}
			path.settle(status, where);
			EXPECT_EQ(heap_live_blocks(), blocks) << where;
			EXPECT_EQ(sem_live_count(), semaphores) << where;
			EXPECT_EQ(modules_held(), modules) << where;
			if (!fired || HasFailure())
				return n - 1;
		}
		ADD_FAILURE() << "the fault still reaches the path after " << SWEEP_LIMIT
			      << " runs";
		return SWEEP_LIMIT;
	}

	// The settle step of a query without sync_unlink: a failed query leaves the
	// root as it was; one that went through leaves a whole folder, which goes.
	void settle_query(int32 status, const std::string &where, const std::string &words,
		const std::vector<std::string> &root_before, size_t entries)
	{
		expect_consistent(vid, where);
		int64 folder = lookup(root, words.c_str());
		if (status != B_OK || folder == 0) {
			// Without memory to decode the words the predicate is not recognised:
			// an empty query.
			EXPECT_EQ(take_census(vid).root_names, root_before) << where;
			EXPECT_EQ(entries, 0u) << where;
			return;
		}
		EXPECT_EQ(list_names(folder).size(), 2 + entries)
			<< where << ": a bookmark per entry";
		EXPECT_EQ(probe_unlink_recursive(vid, folder), B_OK) << where;
	}

	std::vector<vfs_entry> entries;
};

TEST_P(exhaustion_test, mount)
{
	unmount_fixture_volume();
	int32 made = 0;
	uint64_t reached = sweep({[] {}, [&] { return vfs_mount(&fs_entry, &made); },
		[&](int32 status, const std::string &where) {
			if (status != B_OK)
				return;
			expect_consistent(made, where);
			EXPECT_EQ(vfs_unmount(made), B_OK) << where;
		}});
	EXPECT_GE(reached, 3u) << "the volume, its pool and its root need memory and locks";
}

TEST_P(exhaustion_test, folder_creation)
{
	const char *name = "made by hand";
	uint64_t reached = sweep({[] {}, [&] { return vfs_mkdir(vid, root, name, 0755); },
		[&](int32 status, const std::string &where) {
			expect_consistent(vid, where);
			if (status == B_OK)
				EXPECT_EQ(vfs_rmdir(vid, root, name), B_OK) << where;
			else
				EXPECT_EQ(lookup(root, name), 0) << where;
		}});
	EXPECT_GE(reached, 1u);
}

// The system's own creation of a file under a name already taken, which gives
// the numbered name.
TEST_P(exhaustion_test, file_creation_under_a_numbered_name)
{
	int64 made = 0;
	uint64_t reached = sweep({[] {},
		[&] { return probe_create(vid, root, "README", false, true, &made); },
		[&](int32 status, const std::string &where) {
			expect_consistent(vid, where);
			if (status == B_OK)
				EXPECT_EQ(vfs_unlink(vid, root, "README 00001"), B_OK) << where;
			else
				EXPECT_EQ(lookup(root, "README 00001"), 0) << where;
		}});
	EXPECT_GE(reached, 1u);
}

TEST_P(exhaustion_test, query)
{
	const std::string words = "exhausted";
	const std::vector<std::string> root_before = take_census(vid).root_names;
	uint64_t reached = sweep({[&] { entries.clear(); },
		[&] { return run_query(predicate_for(words), &entries); },
		[&](int32 status, const std::string &where) {
			settle_query(status, where, words, root_before, entries.size());
		}});
	EXPECT_GE(reached, (uint64_t)PAGE_HITS) << "every bookmark needs memory and a lock";
}

// With sync_unlink the close removes the folder, so every run must end with the
// root as it was.
TEST_P(exhaustion_test, query_with_sync_unlink)
{
	remount_with("sync_unlink\n");
	const std::vector<std::string> root_before = take_census(vid).root_names;
	uint64_t reached = sweep({[&] { entries.clear(); },
		[&] { return run_query(predicate_for("removed on close"), &entries); },
		[&](int32, const std::string &where) {
			expect_consistent(vid, where);
			EXPECT_EQ(take_census(vid).root_names, root_before) << where;
		}});
	EXPECT_GE(reached, (uint64_t)PAGE_HITS);
}

// A second query for the same words takes the folder the first one made.
TEST_P(exhaustion_test, query_reusing_a_folder)
{
	ASSERT_EQ(run_query(predicate_for("made once"), &entries), B_OK);
	const int64 folder = lookup(root, "made once");
	ASSERT_NE(folder, 0);
	sweep({[&] { entries.clear(); },
		[&] { return run_query(predicate_for("made once"), &entries); },
		[&](int32 status, const std::string &where) {
			expect_consistent(vid, where);
			EXPECT_EQ(lookup(root, "made once"), folder) << where;
			EXPECT_EQ(list_names(folder).size(), 2u + PAGE_HITS) << where;
			// Without memory to decode the words the query is empty.
			if (status == B_OK && !entries.empty()) {
				EXPECT_EQ(entries.size(), (size_t)PAGE_HITS) << where;
			}
		}});
	EXPECT_EQ(probe_unlink_recursive(vid, folder), B_OK);
}

// Unmount of a volume holding a search folder with its bookmarks.
TEST_P(exhaustion_test, unmount)
{
	unmount_fixture_volume();
	sweep({[&] {
		       ASSERT_EQ(vfs_mount(&fs_entry, &vid), B_OK);
		       root = vfs_root_id(vid);
		       ASSERT_EQ(run_query(predicate_for("left for unmount"), &entries), B_OK);
		       ASSERT_EQ(entries.size(), (size_t)PAGE_HITS);
	       },
		[&] { return vfs_unmount(vid); },
		[&](int32 status, const std::string &where) {
			EXPECT_EQ(status, B_OK) << where << ": unmount cannot fail";
		}});
}

INSTANTIATE_TEST_SUITE_P(faults, exhaustion_test, ::testing::ValuesIn(fault_kinds),
	[](const ::testing::TestParamInfo<fault_kind> &info) { return info.param.name; });
