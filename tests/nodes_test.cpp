// Creation and removal of nodes through the host's mkdir, rmdir, unlink and
// create, and through the creation routine the system uses for its own nodes:
// names, numbered variants, refusals, notifications and failure unwinding.
#include <gtest/gtest.h>

#include <string>

#include "emul/heap.h"
#include "emul/testing/heap.h"
#include "emul/notify.h"
#include "emul/sync.h"
#include "emul/testing/sync.h"
#include "host/kernel.h"
#include "host/status.h"
#include "helpers/core_probe.h"
#include "helpers/volume_fixture.h"

using nodes_test = volume_test;

static std::string repeat(char c, size_t n)
{
	return std::string(n, c);
}

// The rows run in turn on one volume, so the Foo made here is still present for the duplicate
// check after the loop. 69 characters is the longest name accepted, and an empty name is accepted
// too.
TEST_F(nodes_test, mkdir_names)
{
	const struct {
		const char *name;
		std::string folder;
		int32 status;
	} cases[] = {
		{"empty name", "", B_OK},
		{"plain", "Foo", B_OK},
		{"69 characters", repeat('a', 69), B_OK},
		{"70 characters", repeat('b', 70), B_NAME_TOO_LONG},
		{"taken by a built-in file", "README", B_FILE_EXISTS},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(status_name(vfs_mkdir(vid, root, c.folder.c_str(), 0755)),
			status_name(c.status))
			<< c.name;
		// README is found although its mkdir is refused, because the built-in file already holds
		// the name. The name of 70 characters must not be found at all.
		EXPECT_EQ(lookup(root, c.folder.c_str()) != 0,
			c.status == B_OK || c.folder == "README")
			<< c.name;
	}
	EXPECT_EQ(vfs_mkdir(vid, root, "Foo", 0755), B_FILE_EXISTS) << "mkdir never numbers";
	int64 readme = lookup(root, "README");
	// The parent here is the id of a file, so the call is refused before any entry could appear
	// under it.
	EXPECT_EQ(vfs_mkdir(vid, readme, "inside", 0755), B_NOT_A_DIRECTORY);
	EXPECT_EQ(vfs_create(vid, root, "file", 0, 0644), B_HOST_ENOSYS);
	EXPECT_EQ(lookup(root, "file"), 0);
}

// The first flag of probe_create asks for a folder, the second for unique naming. With the second
// set, a taken name gets a numbered variant instead of a refusal.
TEST_F(nodes_test, unique_names_are_numbered)
{
	int64 first = 0, second = 0, third = 0, again = 0;
	ASSERT_EQ(probe_create(vid, root, "Foo", true, true, &first), B_OK);
	ASSERT_EQ(probe_create(vid, root, "Foo", true, true, &second), B_OK);
	ASSERT_EQ(probe_create(vid, root, "Foo", true, true, &third), B_OK);
	EXPECT_EQ(lookup(root, "Foo"), first);
	EXPECT_EQ(lookup(root, "Foo 00001"), second);
	EXPECT_EQ(lookup(root, "Foo 00002"), third);
	// 00002 is still in use when 00001 is freed, so the next creation shows that the lowest free
	// number is taken, not the one after the highest.
	ASSERT_EQ(vfs_rmdir(vid, root, "Foo 00001"), B_OK);
	ASSERT_EQ(probe_create(vid, root, "Foo", true, true, &again), B_OK);
	EXPECT_EQ(lookup(root, "Foo 00001"), again) << "a freed number is taken again";

	std::string sixty = repeat('x', 60);
	int64 long_first = 0, long_second = 0;
	ASSERT_EQ(probe_create(vid, root, sixty.c_str(), false, true, &long_first), B_OK);
	ASSERT_EQ(probe_create(vid, root, sixty.c_str(), false, true, &long_second), B_OK);
	// A long name is cut to make room for its number: 56 of the 60 characters stay, and the space
	// with five digits adds 6, giving 62.
	std::string numbered = repeat('x', 56) + " 00001";
	EXPECT_EQ(numbered.size(), 62u);
	EXPECT_EQ(lookup(root, numbered.c_str()), long_second);
}

// Numbering ends at 04999: with room for more nodes than a volume holds, one
// folder takes the name and its 4999 numbered variants, then refuses the next
// without making or announcing anything; a variant freed is taken again.
TEST_F(nodes_test, the_last_numbered_name_is_04999)
{
	// The usual limit is 5000 nodes. This test needs 5005: the 4 a fresh volume holds, the folder,
	// and its 5000 entries. Without the raise the pool would run out before the numbers do.
	const uint32 ROOM_FOR_A_FULL_FOLDER = 6000;
	const int LAST_NUMBER = 4999;
	ASSERT_EQ(probe_raise_node_limit(vid, ROOM_FOR_A_FULL_FOLDER), B_OK);
	ASSERT_EQ(vfs_mkdir(vid, root, "full", 0755), B_OK);
	int64 full = lookup(root, "full");
	int64 last = 0;
	// Creation 0 takes the plain name and creation n takes number n, so the last id belongs to
	// 04999.
	for (int n = 0; n <= LAST_NUMBER; n++)
		ASSERT_EQ(status_name(probe_create(vid, full, "NAME", false, true, &last)),
			status_name(B_OK))
			<< "creation " << n;
	EXPECT_EQ(lookup(full, "NAME 04999"), last);

	// Taken after the filling, so that the count and the emptied record show only what the refused
	// creation does.
	int32 count = probe_node_count(vid);
	notifications_clear();
	int64 refused = 0;
	EXPECT_EQ(status_name(probe_create(vid, full, "NAME", false, true, &refused)),
		status_name(B_FILE_EXISTS));
	EXPECT_EQ(probe_node_count(vid), count);
	EXPECT_TRUE(notifications_recorded().empty());
	EXPECT_EQ(lookup(full, "NAME 05000"), 0);

	// A gap in the middle of the range must be found again. Once it is filled the folder is full,
	// and the next creation is refused as before.
	ASSERT_EQ(vfs_unlink(vid, full, "NAME 02500"), B_OK);
	int64 again = 0;
	ASSERT_EQ(probe_create(vid, full, "NAME", false, true, &again), B_OK);
	EXPECT_EQ(lookup(full, "NAME 02500"), again);
	EXPECT_EQ(status_name(probe_create(vid, full, "NAME", false, true, &refused)),
		status_name(B_FILE_EXISTS));
}

// Asking again for a file succeeds and hands back the existing id, so B_OK alone does not prove
// that something was made. Asking for a folder under the same name is refused.
TEST_F(nodes_test, a_taken_file_name_without_unique_naming_is_the_existing_entry)
{
	int64 made = 0, found = 0;
	ASSERT_EQ(probe_create(vid, root, "note", false, false, &made), B_OK);
	notifications_clear();
	ASSERT_EQ(probe_create(vid, root, "note", false, false, &found), B_OK);
	EXPECT_EQ(found, made);
	EXPECT_TRUE(notifications_recorded().empty()) << "nothing is created or announced";
	EXPECT_EQ(probe_create(vid, root, "note", true, false, &found), B_FILE_EXISTS);
}

// Each change sends two notifications: the entry first, then a stat change for the parent, whose
// size of listing has altered. Creation fills places 0 and 1, removal 2 and 3. In the entry ones,
// a is the parent and c the node; in the stat ones, c is the parent.
TEST_F(nodes_test, creation_and_removal_notify_in_order)
{
	notifications_clear();
	ASSERT_EQ(vfs_mkdir(vid, root, "Foo", 0755), B_OK);
	// The id has to be read before the removal, since afterwards the name leads nowhere.
	int64 foo = lookup(root, "Foo");
	ASSERT_EQ(vfs_rmdir(vid, root, "Foo"), B_OK);
	std::vector<notification> seen = notifications_recorded();
	ASSERT_EQ(seen.size(), 4u);
	EXPECT_EQ(seen[0].code, B_ENTRY_CREATED);
	EXPECT_EQ(seen[0].volume_id, vid);
	EXPECT_EQ(seen[0].a, root);
	EXPECT_EQ(seen[0].b, 0);
	EXPECT_EQ(seen[0].c, foo);
	EXPECT_EQ(seen[0].name, "Foo");
	for (int i : {1, 3}) {
		EXPECT_EQ(seen[i].code, B_STAT_CHANGED);
		EXPECT_EQ(seen[i].a, 0);
		EXPECT_EQ(seen[i].c, root);
		EXPECT_FALSE(seen[i].has_name);
	}
	EXPECT_EQ(seen[2].code, B_ENTRY_REMOVED);
	EXPECT_EQ(seen[2].a, root);
	EXPECT_EQ(seen[2].c, foo);
	EXPECT_FALSE(seen[2].has_name);
}

TEST_F(nodes_test, numbered_name_is_announced)
{
	int64 first = 0, second = 0;
	ASSERT_EQ(probe_create(vid, root, "Bar", true, true, &first), B_OK);
	notifications_clear();
	ASSERT_EQ(probe_create(vid, root, "Bar", true, true, &second), B_OK);
	// Checked first because the next line indexes the list, which would be undefined on an empty
	// one.
	ASSERT_FALSE(notifications_recorded().empty());
	EXPECT_EQ(notifications_recorded()[0].name, "Bar 00001");
}

TEST_F(nodes_test, unlink_refusals)
{
	ASSERT_EQ(vfs_mkdir(vid, root, "full", 0755), B_OK);
	int64 full = lookup(root, "full");
	ASSERT_EQ(vfs_mkdir(vid, full, "inner", 0755), B_OK);
	const struct {
		const char *name;
		int64 dir;
		const char *entry;
		int32 status;
	} cases[] = {
		{"missing", root, "nothing here", B_ENTRY_NOT_FOUND},
		{"built-in README", root, "README", B_READ_ONLY_DEVICE},
		{"built-in Author", root, "Author", B_READ_ONLY_DEVICE},
		{"built-in template", root, "Search Sorvex", B_READ_ONLY_DEVICE},
		{"folder with entries", root, "full", B_DIRECTORY_NOT_EMPTY},
	};
	// Both calls run on every row, since unlink and rmdir share the same refusals. A refusal
	// leaves the entry in place, so the second call meets the same state as the first.
	for (const auto &c : cases) {
		EXPECT_EQ(status_name(vfs_unlink(vid, c.dir, c.entry)), status_name(c.status))
			<< c.name;
		EXPECT_EQ(status_name(vfs_rmdir(vid, c.dir, c.entry)), status_name(c.status))
			<< c.name;
	}
	EXPECT_NE(lookup(root, "README"), 0);
	EXPECT_NE(lookup(full, "inner"), 0);
	int64 file = 0;
	// The removals below depend on their order: full can go only after both file and inner have
	// left it, having been refused above while inner was there.
	ASSERT_EQ(probe_create(vid, full, "file", false, true, &file), B_OK);
	EXPECT_EQ(vfs_rmdir(vid, full, "file"), B_OK) << "rmdir removes files too";
	EXPECT_EQ(vfs_unlink(vid, full, "inner"), B_OK) << "unlink removes empty folders too";
	EXPECT_EQ(vfs_unlink(vid, root, "full"), B_OK);
}

TEST_F(nodes_test, removed_nodes_leave_memory_and_give_their_identifier_back)
{
	int32 before = probe_node_count(vid);
	// A fresh volume already counts 4 nodes; other tests here rely on the same number.
	EXPECT_EQ(before, 4);
	ASSERT_EQ(vfs_mkdir(vid, root, "gone", 0755), B_OK);
	int64 gone = lookup(root, "gone");
	EXPECT_EQ(probe_node_count(vid), before + 1);
	ASSERT_EQ(vfs_rmdir(vid, root, "gone"), B_OK);
	EXPECT_EQ(probe_node_count(vid), before);
	void *node = nullptr;
	// The old id must stop resolving as well as the name, or a caller could still reach the
	// removed node.
	EXPECT_EQ(vfs_get(vid, gone, &node), B_ENTRY_NOT_FOUND);
}

TEST_F(nodes_test, a_full_pool_leaves_the_count_as_it_was)
{
	int32 made = 0;
	int32 status = B_OK;
	// The bound of 6000 lies above the limit of 5000, so the refusal ends the loop and the bound
	// only stops a run that is never refused.
	for (int i = 0; i < 6000 && status == B_OK; i++) {
		status = vfs_mkdir(vid, root, ("d" + std::to_string(i)).c_str(), 0755);
		made += status == B_OK;
	}
	EXPECT_EQ(status_name(status), status_name(B_HOST_ENOBUFS));
	EXPECT_EQ(made, 5000 - 4);
	EXPECT_EQ(probe_node_count(vid), 5000);
	// With d0 to d4995 made, made is 4996, which is also the number in the refused name. Looking
	// up d4996 therefore checks that the failed creation left no entry.
	EXPECT_EQ(lookup(root, ("d" + std::to_string(made)).c_str()), 0);
	ASSERT_EQ(vfs_rmdir(vid, root, "d0"), B_OK);
	EXPECT_EQ(vfs_mkdir(vid, root, "again", 0755), B_OK) << "a freed slot is used again";
}

// Every allocation and lock creation of a mkdir fails in turn: the status comes
// back, nothing half-made is listed, nothing leaks.
TEST_F(nodes_test, failed_creations_leave_nothing)
{
	std::vector<std::string> listing = list_names(root);
	int64_t blocks = heap_live_blocks();
	int64_t sems = sem_live_count();
	heap_fail_nth(1);
	EXPECT_EQ(vfs_mkdir(vid, root, "x", 0755), B_NO_MEMORY);
	EXPECT_TRUE(heap_failure_fired());
	// Arms the second allocation, which a mkdir never reaches, so the call succeeds and the
	// failure stays pending.
	heap_fail_nth(2);
	EXPECT_EQ(vfs_mkdir(vid, root, "x", 0755), B_OK) << "one allocation per node";
	EXPECT_FALSE(heap_failure_fired());
	// Disarms that pending failure, which would otherwise strike a later allocation.
	heap_fail_nth(0);
	ASSERT_EQ(vfs_rmdir(vid, root, "x"), B_OK);
	// Now the lock's creation fails instead. The status is the same as for memory, and the counts
	// below show that no block, semaphore or node stays behind.
	sem_fail_nth(1);
	EXPECT_EQ(vfs_mkdir(vid, root, "x", 0755), B_NO_MEMORY);
	EXPECT_EQ(list_names(root), listing);
	EXPECT_EQ(heap_live_blocks(), blocks);
	EXPECT_EQ(sem_live_count(), sems);
	EXPECT_EQ(probe_node_count(vid), 4);
}

TEST_F(nodes_test, recursive_removal_empties_depth_first)
{
	int64 folder = 0, inner = 0, file = 0;
	ASSERT_EQ(probe_create(vid, root, "search", true, true, &folder), B_OK);
	ASSERT_EQ(probe_create(vid, folder, "inner", true, true, &inner), B_OK);
	for (const char *name : {"one", "two", "three"})
		ASSERT_EQ(probe_create(vid, folder, name, false, true, &file), B_OK);
	ASSERT_EQ(probe_create(vid, inner, "deep", false, true, &file), B_OK);
	notifications_clear();
	EXPECT_EQ(probe_unlink_recursive(vid, folder), B_OK);
	std::vector<int64> removed;
	// Collects the parent of each removed entry, not the entry itself. That is why folder appears
	// three times for its files, inner once for deep, folder again for inner, and root last.
	for (const notification &n : notifications_recorded())
		if (n.code == B_ENTRY_REMOVED)
			removed.push_back(n.a);
	// Newest first: three, two, one, then inner's deep, inner, then the folder.
	EXPECT_EQ(removed, (std::vector<int64>{folder, folder, folder, inner, folder, root}));
	EXPECT_EQ(lookup(root, "search"), 0);
	EXPECT_EQ(probe_node_count(vid), 4);
}

// Removal goes newest first, so newest is already gone when the built-in kept refuses. The call
// returns that refusal and does not restore what it removed; the folder stays with the rest.
TEST_F(nodes_test, recursive_removal_stops_at_a_refusal)
{
	int64 folder = 0, kept = 0, file = 0;
	ASSERT_EQ(probe_create(vid, root, "search", true, true, &folder), B_OK);
	ASSERT_EQ(probe_create(vid, folder, "kept", false, true, &kept), B_OK);
	ASSERT_EQ(probe_create(vid, folder, "newest", false, true, &file), B_OK);
	ASSERT_EQ(probe_mark_builtin(vid, kept), B_OK);
	EXPECT_EQ(probe_unlink_recursive(vid, folder), B_READ_ONLY_DEVICE);
	EXPECT_EQ(list_names(folder), (std::vector<std::string>{"..", ".", "kept"}));
	EXPECT_NE(lookup(root, "search"), 0);
}
