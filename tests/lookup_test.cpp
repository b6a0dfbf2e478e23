// Name lookup and the vnode hooks as the host uses them: walk's answers and the
// reference it hands over, loading again after release, removal after unlink,
// and a removed node that outlives its folder.
#include <gtest/gtest.h>

#include <string>

#include "emul/vfs.h"
#include "host/status.h"
#include "helpers/core_probe.h"
#include "helpers/volume_fixture.h"

using lookup_test = volume_test;

TEST_F(lookup_test, walk_answers)
{
	ASSERT_EQ(vfs_mkdir(vid, root, "folder", 0755), B_OK);
	int64 folder = lookup(root, "folder");
	// 69 characters is the longest name mkdir takes; the folder tests see 70 refused. The prefix
	// one shorter checks that names are compared to their full length.
	std::string name69(69, 'n');
	ASSERT_EQ(vfs_mkdir(vid, folder, name69.c_str(), 0755), B_OK);
	int64 long_entry = lookup(folder, name69.c_str());
	std::string prefix68 = name69.substr(0, 68);
	const struct {
		const char *name;
		int64 dir;
		const char *entry;
		int32 status;
		int64 id;
	} cases[] = {
		{"dot in root", root, ".", B_OK, root},
		{"dot-dot in root", root, "..", B_BAD_VALUE, 0},
		{"dot-dot in a folder", folder, "..", B_OK, root},
		{"dot in a folder", folder, ".", B_OK, folder},
		{"missing name", root, "absent", B_ENTRY_NOT_FOUND, 0},
		{"69 characters", folder, name69.c_str(), B_OK, long_entry},
		{"a prefix of the long name", folder, prefix68.c_str(), B_ENTRY_NOT_FOUND, 0},
		{"no trimming", root, "README ", B_ENTRY_NOT_FOUND, 0},
	};
	for (const auto &c : cases) {
		int64 id = 0;
		int32 status = vfs_lookup(vid, c.dir, c.entry, &id);
		EXPECT_EQ(status_name(status), status_name(c.status)) << c.name;
		// A successful lookup hands over a reference that has to be put back, "." and ".."
		// included. A failed one hands over nothing, so there is nothing to put.
		if (status == B_OK) {
			EXPECT_EQ(id, c.id) << c.name;
			EXPECT_EQ(vfs_put(vid, id), B_OK) << c.name;
		}
	}
}

TEST_F(lookup_test, walk_refuses_a_null_name)
{
	void *node = nullptr;
	ASSERT_EQ(vfs_get(vid, root, &node), B_OK);
	int64 id = 0;
	char *path = nullptr;
	// The hook is called directly through the operation table, since the null name is meant for
	// the volume's own check. The reference taken on the root by vfs_get is given back at the end.
	EXPECT_EQ(vfs_ops(vid)->walk(vfs_volume_cookie(vid), node, nullptr, &path, &id),
		B_BAD_VALUE);
	EXPECT_EQ(path, nullptr) << "the volume has no links to resolve";
	vfs_put(vid, root);
}

TEST_F(lookup_test, walk_hands_over_a_reference)
{
	int64 readme = 0;
	// The fixture's lookup helper puts back the reference it took, so the count is zero here,
	// whereas vfs_lookup below leaves one with the caller each time.
	EXPECT_EQ(vfs_reference_count(vid, lookup(root, "README")), 0) << "released again";
	ASSERT_EQ(vfs_lookup(vid, root, "README", &readme), B_OK);
	EXPECT_EQ(vfs_reference_count(vid, readme), 1);
	int64 again = 0;
	ASSERT_EQ(vfs_lookup(vid, root, "README", &again), B_OK);
	EXPECT_EQ(vfs_reference_count(vid, readme), 2);
	vfs_put(vid, readme);
	// Each of the two lookups needs its own put before the count is back at zero.
	vfs_put(vid, readme);
	EXPECT_EQ(vfs_reference_count(vid, readme), 0);
}

TEST_F(lookup_test, read_vnode_finds_live_nodes_only)
{
	const fs_operation_table *ops = vfs_ops(vid);
	void *ns = vfs_volume_cookie(vid);
	void *node = nullptr;
	EXPECT_EQ(ops->read_vnode(ns, 9999, 0, &node), B_ENTRY_NOT_FOUND);
	void *first = nullptr, *second = nullptr;
	int64 readme = lookup(root, "README");
	// These hooks are called without the host's bookkeeping in between, so the same node pointer
	// coming back after write_vnode shows that the volume keeps the node in memory on release.
	ASSERT_EQ(ops->read_vnode(ns, readme, 0, &first), B_OK);
	EXPECT_EQ(ops->write_vnode(ns, first, 0), B_OK);
	ASSERT_EQ(ops->read_vnode(ns, readme, 1, &second), B_OK);
	EXPECT_EQ(first, second) << "releasing changes nothing";
	EXPECT_EQ(ops->secure_vnode(ns, first), B_OK);
	EXPECT_EQ(ops->access(ns, first, 2), B_OK) << "every access is allowed";
	EXPECT_EQ(ops->setflags(ns, first, nullptr, 0), B_BAD_VALUE);
}

TEST_F(lookup_test, unlinked_node_stays_until_the_host_removes_it)
{
	ASSERT_EQ(vfs_mkdir(vid, root, "held", 0755), B_OK);
	int64 held = 0;
	// The reference taken here is what keeps the node alive through the rmdir below.
	ASSERT_EQ(vfs_lookup(vid, root, "held", &held), B_OK);
	ASSERT_EQ(vfs_rmdir(vid, root, "held"), B_OK);
	void *node = nullptr;
	// The name is gone but the identifier still finds the node, so the count stays at five: the
	// four nodes of a fresh volume and this one.
	EXPECT_EQ(vfs_ops(vid)->read_vnode(vfs_volume_cookie(vid), held, 1, &node), B_OK);
	EXPECT_EQ(probe_node_count(vid), 5);
	EXPECT_EQ(lookup(root, "held"), 0) << "unreachable by name at once";
	// This put gives back the last reference, and only then is the node removed: the identifier no
	// longer resolves and the count drops to four.
	ASSERT_EQ(vfs_put(vid, held), B_OK);
	EXPECT_EQ(vfs_ops(vid)->read_vnode(vfs_volume_cookie(vid), held, 1, &node),
		B_ENTRY_NOT_FOUND);
	EXPECT_EQ(probe_node_count(vid), 4);
}

// A removed node still held open must never reach its freed folder through
// its parent: walk "..", the ".." entry of its listing.
TEST_F(lookup_test, removed_node_outlives_its_folder)
{
	ASSERT_EQ(vfs_mkdir(vid, root, "outer", 0755), B_OK);
	int64 outer = lookup(root, "outer");
	ASSERT_EQ(vfs_mkdir(vid, outer, "inner", 0755), B_OK);
	int64 inner = lookup(outer, "inner");
	void *inner_node = nullptr;
	// Inner is held through a reference and has a listing open, while outer is held by nobody.
	// That difference lets outer be freed first.
	ASSERT_EQ(vfs_get(vid, inner, &inner_node), B_OK);
	vfs_handle listing;
	ASSERT_EQ(vfs_opendir(vid, inner, &listing), B_OK);

	// Inner has to go before outer, because a folder that still has entries is refused.
	ASSERT_EQ(vfs_rmdir(vid, outer, "inner"), B_OK);
	ASSERT_EQ(vfs_rmdir(vid, root, "outer"), B_OK);
	EXPECT_EQ(probe_node_count(vid), 5) << "outer is freed, inner is held";

	int64 id = 0;
	char *path = nullptr;
	// With its folder removed the node has no parent to name, so walk answers as it does for ".."
	// in the root.
	EXPECT_EQ(vfs_ops(vid)->walk(vfs_volume_cookie(vid), inner_node, "..", &path, &id),
		B_BAD_VALUE);
	vfs_entry dotdot, dot;
	// The flag starts as true so that the check after the first read shows the call itself cleared
	// it.
	bool end = true;
	ASSERT_EQ(vfs_readdir(vid, listing, &dotdot, &end), B_OK);
	ASSERT_FALSE(end);
	EXPECT_EQ(dotdot.name, "..");
	// The listing gives the root in place of the lost parent, both as the identifier of ".." and
	// as the parent of each of the two entries.
	EXPECT_EQ(dotdot.ino, root);
	EXPECT_EQ(dotdot.pino, root);
	ASSERT_EQ(vfs_readdir(vid, listing, &dot, &end), B_OK);
	EXPECT_EQ(dot.ino, inner);
	EXPECT_EQ(dot.pino, root);
	EXPECT_EQ(vfs_closedir(vid, listing), B_OK);
	EXPECT_EQ(vfs_put(vid, inner), B_OK);
	EXPECT_EQ(probe_node_count(vid), 4);
}
