// Mounting and unmounting through the emulated host: one volume at a time, the
// root published with id 1, and nothing left behind by a failed mount.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "emul/debug_log.h"
#include "emul/heap.h"
#include "emul/testing/heap.h"
#include "emul/modules.h"
#include "emul/sync.h"
#include "emul/testing/sync.h"
#include "emul/testing/vfs.h"
#include "emul/vfs.h"
#include "fs/fs_entry.h"
#include "host/status.h"
#include "helpers/volume_fixture.h"

using mount_test = volume_test;

TEST_F(mount_test, root_is_published_with_id_one)
{
	EXPECT_EQ(root, 1);
	EXPECT_EQ(vfs_reference_count(vid, root), 1) << "new_vnode's reference stays with the host";
	vfs_stat st;
	ASSERT_EQ(vfs_ops(vid)->rstat == nullptr ? B_OK : vfs_stat_node(vid, root, &st), B_OK);
}

TEST_F(mount_test, second_mount_is_refused_and_leaves_the_first_alone)
{
	int32 second = 0;
	EXPECT_EQ(vfs_mount(&fs_entry, &second), B_HOST_EALREADY);
	EXPECT_EQ(lookup(root, "."), root);
	ASSERT_EQ(vfs_unmount(vid), B_OK);
	mounted = false;
	// A refused mount in between does not stand in the way of the next one.
	ASSERT_EQ(vfs_mount(&fs_entry, &vid), B_OK);
	mounted = true;
	EXPECT_EQ(vfs_root_id(vid), 1);
}

TEST_F(mount_test, unmount_gives_the_socket_module_back)
{
	EXPECT_EQ(modules_held(), 1);
	ASSERT_EQ(vfs_unmount(vid), B_OK);
	mounted = false;
	EXPECT_EQ(modules_held(), 0);
}

// Node calls find their volume fast by remembering, per thread, the one they
// found last: an unmount still ends the volume for every thread, the one that
// used it last included, and the next mount's volume answers under its own id.
TEST_F(mount_test, an_unmounted_volume_is_gone_to_every_thread)
{
	int32 old = vid;
	vfs_stat st;
	ASSERT_EQ(vfs_stat_node(old, root, &st), B_OK);
	std::promise<void> used, unmounted;
	int32 other_before = B_ERROR, other_after = B_OK;
	std::thread other([&, gone = unmounted.get_future()] {
		vfs_stat other_st;
		other_before = vfs_stat_node(old, root, &other_st);
		used.set_value();
		gone.wait();
		other_after = vfs_stat_node(old, root, &other_st);
	});
	used.get_future().wait();
	ASSERT_EQ(vfs_unmount(old), B_OK);
	mounted = false;
	EXPECT_EQ(vfs_stat_node(old, root, &st), B_BAD_VALUE);
	EXPECT_EQ(vfs_root_id(old), 0);
	EXPECT_EQ(vfs_volume_cookie(old), nullptr);
	EXPECT_EQ(vfs_get(old, root, nullptr), B_BAD_VALUE);
	EXPECT_EQ(vfs_reference_count(old, root), 0);
	unmounted.set_value();
	other.join();
	EXPECT_EQ(other_before, B_OK);
	EXPECT_EQ(other_after, B_BAD_VALUE);
	ASSERT_EQ(vfs_mount(&fs_entry, &vid), B_OK);
	mounted = true;
	EXPECT_NE(vid, old);
	EXPECT_EQ(vfs_stat_node(vid, root, &st), B_OK);
	EXPECT_EQ(vfs_stat_node(old, root, &st), B_BAD_VALUE);
	EXPECT_EQ(vfs_reference_count(vid, root), 1);
}

TEST(mount_table, has_the_hosts_shape)
{
	EXPECT_EQ(api_version, 2);
	void *const *slots = reinterpret_cast<void *const *>(&fs_entry);
	EXPECT_EQ(slots[16], slots[60]) << "free_querycookie is free_dircookie";
	EXPECT_NE(slots[16], nullptr);
	// The slots the volume leaves empty, counted from 1 in the host's order.
	for (int slot :
		{9, 10, 11, 14, 25, 26, 31, 32, 35, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48})
		EXPECT_EQ(slots[slot - 1], nullptr) << "slot " << slot;
	EXPECT_NE(fs_entry.ioctl, nullptr) << "slot 27: a search folder's refresh";
	EXPECT_NE(fs_entry.mount, nullptr);
	EXPECT_NE(fs_entry.unmount, nullptr);
}

// Every allocation and every lock creation of mount fails in turn: each run
// returns the failing step's status, leaves no volume, no semaphore, no heap
// block and no held module, and a later mount succeeds.
TEST(mount_failures, every_step_unwinds)
{
	int64_t blocks = heap_live_blocks();
	int64_t sems = sem_live_count();
	int failures = 0;
	for (uint64_t n = 1; n < 100; n++) {
		heap_fail_nth(n);
		int32 vid = 0;
		int32 status = vfs_mount(&fs_entry, &vid);
		bool fired = heap_failure_fired();
		heap_fail_nth(0);
		if (!fired) {
			ASSERT_EQ(status, B_OK);
			ASSERT_EQ(vfs_unmount(vid), B_OK);
			break;
		}
		if (status == B_OK) {
			// Built-in entries that could not be made do not fail the mount.
			ASSERT_EQ(vfs_unmount(vid), B_OK);
		} else {
			EXPECT_EQ(status, B_NO_MEMORY) << "allocation " << n;
			failures++;
		}
		EXPECT_EQ(heap_live_blocks(), blocks) << "allocation " << n;
		EXPECT_EQ(sem_live_count(), sems) << "allocation " << n;
		EXPECT_EQ(modules_held(), 0) << "allocation " << n;
	}
	EXPECT_GE(failures, 3) << "volume, pool and root records are allocations";
	for (uint64_t n = 1; n < 100; n++) {
		sem_fail_nth(n);
		int32 vid = 0;
		int32 status = vfs_mount(&fs_entry, &vid);
		sem_fail_nth(0);
		if (status == B_OK) {
			ASSERT_EQ(vfs_unmount(vid), B_OK);
			if (n > 12)
				break;
			continue;
		}
		EXPECT_EQ(heap_live_blocks(), blocks) << "semaphore " << n;
		EXPECT_EQ(sem_live_count(), sems) << "semaphore " << n;
	}
}

TEST(mount_failures, refused_publication_unwinds)
{
	int64_t blocks = heap_live_blocks();
	vfs_fail_nth_new_vnode(1);
	int32 vid = 0;
	EXPECT_EQ(vfs_mount(&fs_entry, &vid), B_ERROR);
	EXPECT_EQ(heap_live_blocks(), blocks);
	EXPECT_EQ(modules_held(), 0);
	ASSERT_EQ(vfs_mount(&fs_entry, &vid), B_OK);
	EXPECT_EQ(vfs_unmount(vid), B_OK);
}
