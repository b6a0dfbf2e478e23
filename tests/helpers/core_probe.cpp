// Calls into the volume's internals on behalf of tests; every node is reached
// through the emulated host's references, as a host-side caller would.
#include "helpers/core_probe.h"

#include "emul/vfs_references.h"
#include "fs/attrs.h"
#include "fs/sorvexfs.h"
#include "support/vnidpool.h"

// Holds a reference on the node while op runs and gives it back whatever op returns. If vfs_get
// fails there is nothing to give back and op does not run. The caller gets op's status.
template <typename Op>
static int32 on_node(int32 volume_id, int64 id, Op op)
{
	void *node = nullptr;
	int32 status = vfs_get(volume_id, id, &node);
	if (status != B_OK)
		return status;
	status = op((struct fs_vol *)vfs_volume_cookie(volume_id), (struct fs_node *)node);
	vfs_put(volume_id, id);
	return status;
}

int32 probe_create(int32 volume_id, int64 dir, const char *name, bool is_dir, bool make_unique,
	int64 *id)
{
	return on_node(volume_id, dir, [&](struct fs_vol *vol, struct fs_node *folder) {
		// is_dir picks the attribute table as well as the kind of node; the mode stays 0644 even
		// for a folder.
		return sorvexfs_create_gen(vol, folder, name, 0, 0644, id, nullptr,
			is_dir ? folders_attrs : bookmark_attrs, is_dir, make_unique);
	});
}

int32 probe_mark_builtin(int32 volume_id, int64 id)
{
	return on_node(volume_id, id, [](struct fs_vol *, struct fs_node *node) {
		node->node_flags |= FS_NODE_BUILTIN;
		return (int32)B_OK;
	});
}

int32 probe_unlink_recursive(int32 volume_id, int64 id)
{
	return on_node(volume_id, id, [](struct fs_vol *vol, struct fs_node *node) {
		return sorvexfs_unlink_node_rec(vol, node);
	});
}

int32 probe_node_count(int32 volume_id)
{
	struct fs_vol *vol = (struct fs_vol *)vfs_volume_cookie(volume_id);
	// -1 tells a volume without a cookie from one that counts 0 nodes.
	return vol == nullptr ? -1 : atomic_get(&vol->node_count);
}

const struct lock *probe_volume_lock(int32 volume_id)
{
	struct fs_vol *vol = (struct fs_vol *)vfs_volume_cookie(volume_id);
	return vol == nullptr ? nullptr : &vol->lock;
}

// A new pool counts from 1: taking every identifier up to the highest one in
// use and giving back those no node holds leaves it as the old one, with room.
static int32 take_live_ids(struct fs_vol *vol, struct vnidpool *pool)
{
	// With nodes 1, 2 and 5, highest is 5: the pool hands out 1 to 5, then 3 and 4 go back. Call
	// it with the volume lock held, since it walks all_nodes. A pool too small for highest ends
	// both loops with its error.
	int64 highest = 0;
	for (struct fs_node *node = vol->all_nodes; node != nullptr; node = node->all_next)
		highest = node->id > highest ? node->id : highest;
	int64 id = 0;
	int32 status = B_OK;
	while (id < highest && status == B_OK)
		status = vnidpool_get(pool, &id);
	for (id = 1; id <= highest && status == B_OK; id++)
		if (sorvexfs_node_by_id(vol, id) == nullptr)
			status = vnidpool_put(pool, id);
	return status;
}

int32 probe_raise_node_limit(int32 volume_id, uint32 capacity)
{
	struct fs_vol *vol = (struct fs_vol *)vfs_volume_cookie(volume_id);
	if (vol == nullptr)
		return B_BAD_VALUE;
	struct vnidpool *wider = nullptr;
	// Allocated before the lock is taken, so a failure here leaves the volume untouched.
	int32 status = vnidpool_alloc(&wider, capacity);
	if (status != B_OK)
		return status;
	status = acquire_lock(&vol->lock);
	if (status != B_OK) {
		vnidpool_free(wider);
		return status;
	}
	status = take_live_ids(vol, wider);
	// Names the pool to free at the end: the new one if taking the ids failed, the old one once
	// they are swapped.
	struct vnidpool *unused = wider;
	if (status == B_OK) {
		for (struct fs_node *node = vol->all_nodes; node != nullptr; node = node->all_next)
			vnidpool_put(vol->id_pool, node->id);
		unused = vol->id_pool;
		vol->id_pool = wider;
	}
	release_lock(&vol->lock);
	// By now vol->id_pool points to the other pool, so this one can be freed outside the lock.
	vnidpool_free(unused);
	return status;
}
