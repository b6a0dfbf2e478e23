// Mounted-volume fixture and host-side helpers shared by the suite.
#include "helpers/volume_fixture.h"

#include <cstdio>

#include "emul/testing/clock.h"
#include "emul/debug_log.h"
#include "emul/heap.h"
#include "emul/testing/heap.h"
#include "emul/notify.h"
#include "emul/testing/sync.h"
#include "emul/testing/vfs.h"
#include "fs/fs_entry.h"
#include "host/status.h"

// Mounts a fresh volume for each test, with injected failures disarmed, the clock reset and the
// logs emptied, and compares the live heap blocks before the mount with those after the unmount.
// The list and lookup helpers work on that volume through vid, pairing each open with a close and
// each node found with a put.
void volume_test::SetUp()
{
	heap_fail_nth(0);
	sem_fail_nth(0);
	vfs_fail_nth_get_vnode(0);
	vfs_fail_nth_new_vnode(0);
	clock_reset();
	// The suite reads back what the volume wrote and announced.
	debug_log_keep(true);
	notifications_keep(true);
	debug_log_clear();
	notifications_clear();
	heap_baseline = heap_live_blocks();
	ASSERT_EQ(vfs_mount(&fs_entry, &vid), B_OK);
	mounted = true;
	root = vfs_root_id(vid);
}

void volume_test::TearDown()
{
	// A failure still armed by the test must not strike the unmount.
	heap_fail_nth(0);
	if (mounted) {
		EXPECT_EQ(vfs_unmount(vid), B_OK);
	}
	EXPECT_EQ(heap_live_blocks(), heap_baseline) << "kernel heap blocks leaked";
}

std::vector<vfs_entry> volume_test::list_entries(int64 dir)
{
	std::vector<vfs_entry> entries;
	vfs_handle handle;
	EXPECT_EQ(vfs_opendir(vid, dir, &handle), B_OK);
	for (int guard = 0; guard < 100000; guard++) {
		vfs_entry entry;
		bool end = false;
		if (vfs_readdir(vid, handle, &entry, &end) != B_OK || end)
			break;
		entries.push_back(entry);
	}
	EXPECT_EQ(vfs_closedir(vid, handle), B_OK);
	return entries;
}

std::vector<std::string> volume_test::list_names(int64 dir)
{
	std::vector<std::string> names;
	for (const vfs_entry &entry : list_entries(dir))
		names.push_back(entry.name);
	return names;
}

int64 volume_test::lookup(int64 dir, const char *name)
{
	int64 id = 0;
	if (vfs_lookup(vid, dir, name, &id) != B_OK)
		return 0;
	vfs_put(vid, id);
	return id;
}

std::string status_name(int32 status)
{
	// The prefix, eight digits and the terminator take 11 of the 16 bytes; -1 prints as
	// 0xffffffff.
	char text[16];
	std::snprintf(text, sizeof(text), "0x%08x", (unsigned)status);
	return text;
}
