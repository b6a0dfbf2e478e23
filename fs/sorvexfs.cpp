// The volume record and its life: default node status, the compare functions of
// the list searches, freeing a node, mounting (one volume at a time) and
// unmounting, and the exported operation table. The locking rules of the whole
// volume are written once, in fs/sorvexfs.h.
#include "fs/sorvexfs.h"

#include <string.h>

#include "fs/attrs.h"
#include "fs/settings.h"
#include "search/sorvex_request.h"
#include "support/lists2.h"
#include "support/vnidpool.h"

// Brings a volume up in a fixed chain of steps and takes it down in reverse, whether a mount fails
// halfway or the host unmounts. Mounting claims the one volume slot, then sets up the request
// layer, the volume record, its id pool, its lock and its root. The root goes on the same live
// list as later nodes, so unmounting frees it by emptying that list. The comparers and the status
// filler keep no state of their own.
#define ROOT_MODE 0x41FF  // a folder with permissions 0777

static int32 refcount = 0;  // mounts that exist or are being made

void fill_default_stat(struct stat *st, int32 volume_id, int64 id, uint32 mode)
{
	// One clock reading serves all four times, so a fresh node's times are equal.
	int32 now = ktime(NULL);
	st->st_dev = volume_id;
	st->st_ino = id;
	st->st_mode = mode;
	st->st_nlink = 1;
	st->st_uid = 0;
	st->st_gid = 0;
	st->st_size = 0;
	st->st_blksize = FS_BLOCK_SIZE;
	st->st_atime = now;
	st->st_mtime = now;
	st->st_ctime = now;
	st->st_crtime = now;
}

// The key is the second argument. Comparing all 70 bytes takes in the stored NUL, so a key of 70
// or more characters does not match a node holding its first 69.
int32 compare_fs_node_by_name(const void *node, const void *name)
{
	return strncmp(((const struct fs_node *)node)->name, (const char *)name, FS_NODE_NAME_SIZE);
}

// Tells only equal (0) from different (1), so it cannot order a list. The key is passed by
// address.
int32 compare_fs_node_by_vnid(const void *node, const void *id)
{
	return ((const struct fs_node *)node)->id == *(const int64 *)id ? 0 : 1;
}

// Does not unlink the node: the caller must have taken it off every list and index first. The
// volume and its pool must still exist, since the count and the id go back to them.
int32 sorvexfs_free_vnode(struct fs_vol *vol, struct fs_node *node)
{
	free_lock(&node->lock);
	atomic_add(&vol->node_count, -1);
	vnidpool_put(vol->id_pool, node->id);
	if (node->request != NULL)
		sorvex_request_free(node->request);
	kfree(node->result);
	kfree(node->keywords);
	kfree(node);
	return B_OK;
}

// Builds the root folder record; the caller links and publishes it.
static int32 make_root(struct fs_vol *vol, struct fs_node **out)
{
	struct fs_node *root = (struct fs_node *)kcalloc(1, sizeof(*root));
	if (root == NULL)
		return B_NO_MEMORY;
	strcpy(root->name, ".");
	root->node_flags = FS_NODE_BUILTIN;
	root->id = vol->root_id;
	fill_default_stat(&root->stat, vol->volume_id, vol->root_id, ROOT_MODE);
	root->static_attrs = root_folder_attrs;
	// On failure only the record is freed here; the id and the node count stay the caller's to
	// undo.
	int32 status = new_lock(&root->lock, "sorvexfs root dir");
	if (status < B_OK) {
		kfree(root);
		return status;
	}
	*out = root;
	return B_OK;
}

int32 sorvexfs_mount(int32 volume_id, const char *devname, uint32 flags, void *parms, size_t len,
	void **ns, int64 *root_id)
{
	(void)devname, (void)flags, (void)parms, (void)len;
	// atomic_add returns the value before the addition: the first mount sees 0 and goes on, a
	// second sees 1, takes its own addition back and is refused before it touches any shared
	// state.
	if (atomic_add(&refcount, 1) != 0) {
		atomic_add(&refcount, -1);
		return EALREADY;
	}
	// The status is ignored, as a missing settings file does not stop a mount.
	load_settings();
	int32 status = sorvex_request_init();
	if (status != B_OK)
		goto undo_refcount;

	// Declared without initializers because the goto above jumps past them, which C++ allows only
	// for plain uninitialized variables.
	struct fs_vol *vol;
	void **buckets;
	// The indexes' buckets lie in the volume record's allocation.
	vol = (struct fs_vol *)kcalloc(1, sizeof(*vol) + 2 * FS_INDEX_BUCKETS * sizeof(void *));
	if (vol == NULL) {
		status = B_NO_MEMORY;
		goto undo_socket;
	}
	// The 16384 pointers after the record are split in two: names takes 0 to 8191, ids 8192 to
	// 16383. Freeing the volume frees both.
	buckets = (void **)(vol + 1);
	hash_index_init(&vol->names, buckets, FS_INDEX_BUCKETS,
		offsetof(struct fs_node, name_next));
	hash_index_init(&vol->ids, buckets + FS_INDEX_BUCKETS, FS_INDEX_BUCKETS,
		offsetof(struct fs_node, id_next));
	vol->volume_id = volume_id;
	status = vnidpool_alloc(&vol->id_pool, FS_POOL_CAPACITY);
	if (status != B_OK)
		goto undo_volume;
	status = vnidpool_get(vol->id_pool, &vol->root_id);
	if (status != B_OK)
		goto undo_pool;
	// Counts the root, matching the decrement in sorvexfs_free_vnode.
	atomic_add(&vol->node_count, 1);
	status = new_lock(&vol->lock, "sorvexfs main lock");
	if (status < B_OK)
		goto undo_pool;
	status = make_root(vol, &vol->root);
	if (status != B_OK)
		goto undo_volume_lock;

	*ns = vol;
	*root_id = vol->root_id;
	// Linked before the host is told of the root; no lock is needed while mount alone reaches the
	// volume.
	sorvexfs_add_live(vol, vol->root);
	status = new_vnode(volume_id, vol->root_id, vol->root);
	if (status != B_OK)
		goto undo_root;
	sorvexfs_publish_static_entries(vol);
	return B_OK;

// Each label undoes one step and falls through to the earlier ones, so their order must mirror the
// setup. If vnidpool_get fails, for example, the pool, the volume, the request layer and the count
// are undone in turn.
undo_root:
	free_lock(&vol->root->lock);
	kfree(vol->root);
undo_volume_lock:
	free_lock(&vol->lock);
undo_pool:
	vnidpool_free(vol->id_pool);
undo_volume:
	kfree(vol);
undo_socket:
	sorvex_request_uninit();
undo_refcount:
	atomic_add(&refcount, -1);
	return status;
}

// If the lock cannot be taken, nothing is torn down and the mount still counts.
int32 sorvexfs_unmount(void *ns)
{
	struct fs_vol *vol = (struct fs_vol *)ns;
	int32 status = acquire_lock(&vol->lock);
	if (status != B_OK)
		return status;
	while (vol->all_nodes != NULL) {
		struct fs_node *node = vol->all_nodes;
		// The head moves on before its node is freed. The indexes are left stale, as their buckets
		// go with the volume.
		vol->all_nodes = node->all_next;
		sorvexfs_free_vnode(vol, node);
	}
	free_lock(&vol->lock);
	vnidpool_free(vol->id_pool);
	kfree(vol);
	sorvex_request_uninit();
	// Dropped last, so a new mount is refused until the teardown is complete.
	atomic_add(&refcount, -1);
	return B_OK;
}

extern "C" {

int32 api_version = B_CUR_FS_API_VERSION;

// The host's 62 slots in its order; null where the volume does not serve one.
struct fs_operation_table fs_entry = {
	.read_vnode = sorvexfs_read_vnode,
	.write_vnode = sorvexfs_write_vnode,
	.remove_vnode = sorvexfs_remove_vnode,
	.secure_vnode = sorvexfs_secure_vnode,
	.walk = sorvexfs_walk,
	.access = sorvexfs_access,
	.create = sorvexfs_create,
	.mkdir = sorvexfs_mkdir,
	.symlink = NULL,
	.link = NULL,
	.rename = NULL,
	.unlink = sorvexfs_unlink,
	.rmdir = sorvexfs_rmdir,
	.readlink = NULL,
	.opendir = sorvexfs_opendir,
	.closedir = sorvexfs_closedir,
	.free_dircookie = sorvexfs_free_dircookie,
	.rewinddir = sorvexfs_rewinddir,
	.readdir = sorvexfs_readdir,
	.open = sorvexfs_open,
	.close = sorvexfs_close,
	.free_cookie = sorvexfs_free_cookie,
	.read = sorvexfs_read,
	.write = sorvexfs_write,
	.readv = NULL,
	.writev = NULL,
	.ioctl = sorvexfs_ioctl,
	.setflags = sorvexfs_setflags,
	.rstat = sorvexfs_rstat,
	.wstat = sorvexfs_wstat,
	.fsync = NULL,
	.initialize = NULL,
	.mount = sorvexfs_mount,
	.unmount = sorvexfs_unmount,
	.sync = NULL,
	.rfsstat = sorvexfs_rfsstat,
	.wfsstat = sorvexfs_wfsstat,
	.select = NULL,
	.deselect = NULL,
	.open_indexdir = NULL,
	.close_indexdir = NULL,
	.free_indexdircookie = NULL,
	.rewind_indexdir = NULL,
	.read_indexdir = NULL,
	.create_index = NULL,
	.remove_index = NULL,
	.rename_index = NULL,
	.stat_index = NULL,
	.open_attrdir = sorvexfs_open_attrdir,
	.close_attrdir = sorvexfs_close_attrdir,
	.free_attrdircookie = sorvexfs_free_attrdircookie,
	.rewind_attrdir = sorvexfs_rewind_attrdir,
	.read_attrdir = sorvexfs_read_attrdir,
	.write_attr = sorvexfs_write_attr,
	.read_attr = sorvexfs_read_attr,
	.remove_attr = sorvexfs_remove_attr,
	.rename_attr = sorvexfs_rename_attr,
	.stat_attr = sorvexfs_stat_attr,
	.open_query = sorvexfs_open_query,
	.close_query = sorvexfs_close_query,
	.free_querycookie = sorvexfs_free_dircookie,
	.read_query = sorvexfs_read_query,
};

}  // extern "C"
