// The emulated file-system layer: vnode tables, the node calls of the kernel and
// the host operations made for users. Locking: volumes_mutex guards the table of
// volumes; each volume's mutex guards its vnode table and is held across the
// read_vnode, write_vnode and remove_vnode hooks, which take only the file
// system's volume lock (file systems never call the host under it), so the
// order is node lock -> vnode-table mutex -> volume lock. Lookups and every
// other operation run with no mutex of ours held. Every node call finds its
// volume, often three times for one bookmark made, so each thread keeps the
// volume it found last, checked against a count of mounts and unmounts, and a
// volume's record outlives its unmount (it is small), so that a call racing an
// unmount never needs a reference to keep it. A search loads and unloads each
// of its bookmarks once: the vnode table is one array by id (emul/id_table.h),
// which allocates nothing for that.
#include "emul/vfs.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "emul/fault_points.h"
#include "emul/id_table.h"
#include "host/kernel.h"
#include "host/records.h"

namespace {

struct vnode {
	void *node = nullptr;
	int32 references = 0;
	bool removed = false;
};

struct volume {
	int32 id = 0;
	const fs_operation_table *ops = nullptr;
	void *cookie = nullptr;
	int64 root_id = 0;
	std::mutex mutex;  // guards vnodes
	id_table<int64, vnode> vnodes;
};

std::mutex volumes_mutex;  // guards volumes, volumes_made and next_volume_id
std::unordered_map<int32, volume *> volumes;
std::deque<volume> volumes_made;  // every volume ever mounted; a deque never moves them
int32 next_volume_id = 1;
// Counts the changes to volumes: a thread's last volume found is good while
// the count is the one it was found at.
std::atomic<uint64_t> volume_changes{0};

struct volume_found {
	uint64_t change;
	int32 id;
	volume *vol;
};
thread_local volume_found last_found = {0, 0, nullptr};

// Depth of file-system calls on this thread: node calls made inside one are
// re-entrant.
thread_local int fs_call_depth = 0;

struct in_fs_call {
	in_fs_call() { fs_call_depth++; }
	~in_fs_call() { fs_call_depth--; }
};

volume *find_volume(int32 id)
{
	uint64_t change = volume_changes.load(std::memory_order_acquire);
	if (last_found.vol != nullptr && last_found.id == id && last_found.change == change)
		return last_found.vol;
	volume *vol = nullptr;
	{
		std::lock_guard<std::mutex> guard(volumes_mutex);
		auto it = volumes.find(id);
		if (it != volumes.end())
			vol = it->second;
	}
	last_found = {change, id, vol};
	return vol;
}

// A change is counted once it is whole: a thread that sees the count sees
// the change.
void count_volume_change()
{
	volume_changes.fetch_add(1, std::memory_order_release);
}

// The last reference is gone: hand the node back to the file system. Called
// with vol.mutex held.
void release_vnode(volume &vol, int64 id, const vnode &vn)
{
	char reenter = fs_call_depth > 0;
	{
		in_fs_call call;
		if (vn.removed)
			vol.ops->remove_vnode(vol.cookie, vn.node, reenter);
		else
			vol.ops->write_vnode(vol.cookie, vn.node, reenter);
	}
	vol.vnodes.remove(id);
}

void to_vfs_stat(const struct stat &st, vfs_stat *out)
{
	*out = vfs_stat{st.st_dev, st.st_ino, st.st_mode, st.st_nlink, st.st_uid, st.st_gid,
		st.st_size, st.st_blksize, st.st_atime, st.st_mtime, st.st_ctime, st.st_crtime};
}

void to_vfs_entry(const struct dirent &d, vfs_entry *out)
{
	out->dev = d.d_dev;
	out->pdev = d.d_pdev;
	out->ino = d.d_ino;
	out->pino = d.d_pino;
	out->reclen = d.d_reclen;
	out->name = d.d_name;
}

// Runs op on the node of id, holding a reference for the duration.
template <typename Op>
int32 with_node(int32 volume_id, int64 id, Op op)
{
	volume *vol = find_volume(volume_id);
	if (vol == nullptr)
		return B_BAD_VALUE;
	void *node = nullptr;
	int32 status = get_vnode(volume_id, id, &node);
	if (status != B_OK)
		return status;
	{
		in_fs_call call;
		status = op(*vol, node);
	}
	put_vnode(volume_id, id);
	return status;
}

// A slot the file system leaves empty is an operation it does not serve.
#define SLOT_OR_ENOSYS(vol, slot) \
	do { \
		if ((vol).ops->slot == nullptr) \
			return (int32)B_HOST_ENOSYS; \
	} while (0)

union dirent_buffer {
	struct dirent entry;
	char bytes[VFS_DIRENT_BUFFER];
};

}  // namespace

// --- node calls made by the file system ------------------------------------------------

int32 new_vnode(int32 volume_id, int64 node_id, void *node)
{
	if (fault_points_live && new_vnode_fails())
		return B_ERROR;
	volume *vol = find_volume(volume_id);
	if (vol == nullptr)
		return B_BAD_VALUE;
	std::lock_guard<std::mutex> guard(vol->mutex);
	if (vol->vnodes.find(node_id) != nullptr)
		return B_BAD_VALUE;
	vol->vnodes.insert(node_id, vnode{node, 1, false});
	return B_OK;
}

int32 get_vnode(int32 volume_id, int64 node_id, void **node)
{
	if (fault_points_live && get_vnode_fails())
		return B_ERROR;
	volume *vol = find_volume(volume_id);
	if (vol == nullptr)
		return B_BAD_VALUE;
	std::lock_guard<std::mutex> guard(vol->mutex);
	vnode *vn = vol->vnodes.find(node_id);
	if (vn == nullptr) {
		void *loaded = nullptr;
		char reenter = fs_call_depth > 0;
		int32 status;
		{
			in_fs_call call;
			status = vol->ops->read_vnode(vol->cookie, node_id, reenter, &loaded);
		}
		if (status != B_OK)
			return status;
		vn = vol->vnodes.insert(node_id, vnode{loaded, 0, false});
	}
	vn->references++;
	if (node != nullptr)
		*node = vn->node;
	return B_OK;
}

int32 put_vnode(int32 volume_id, int64 node_id)
{
	volume *vol = find_volume(volume_id);
	if (vol == nullptr)
		return B_BAD_VALUE;
	std::lock_guard<std::mutex> guard(vol->mutex);
	vnode *vn = vol->vnodes.find(node_id);
	if (vn == nullptr)
		return B_BAD_VALUE;
	if (--vn->references == 0)
		release_vnode(*vol, node_id, *vn);
	return B_OK;
}

// Marks the node removed; the file system's remove hook runs on its last put.
// A node nobody holds is loaded for the moment and released at once.
int32 remove_vnode(int32 volume_id, int64 node_id)
{
	volume *vol = find_volume(volume_id);
	if (vol == nullptr)
		return B_BAD_VALUE;
	std::lock_guard<std::mutex> guard(vol->mutex);
	vnode *vn = vol->vnodes.find(node_id);
	if (vn != nullptr) {
		vn->removed = true;
		return B_OK;
	}
	void *loaded = nullptr;
	int32 status;
	{
		in_fs_call call;
		status = vol->ops->read_vnode(vol->cookie, node_id, 1, &loaded);
	}
	if (status != B_OK)
		return status;
	release_vnode(*vol, node_id, *vol->vnodes.insert(node_id, vnode{loaded, 0, true}));
	return B_OK;
}

// --- volumes -------------------------------------------------------------------

namespace {

// Takes the volume out of the table and drops its vnode table whole; the
// record itself stays, for a call that found it before.
void retire_volume(volume *vol)
{
	{
		std::lock_guard<std::mutex> guard(volumes_mutex);
		volumes.erase(vol->id);
	}
	count_volume_change();
	std::lock_guard<std::mutex> guard(vol->mutex);
	vol->vnodes.clear();
}

}  // namespace

int32 vfs_mount(const fs_operation_table *ops, int32 *volume_id)
{
	volume *vol;
	{
		std::lock_guard<std::mutex> guard(volumes_mutex);
		vol = &volumes_made.emplace_back();
		vol->ops = ops;
		vol->id = next_volume_id++;
		volumes.emplace(vol->id, vol);
	}
	int32 status;
	{
		in_fs_call call;
		status = ops->mount(vol->id, "", 0, nullptr, 0, &vol->cookie, &vol->root_id);
	}
	if (status != B_OK) {
		retire_volume(vol);
		return status;
	}
	// A thread that found the volume during the mount, before its cookie and
	// root were set, finds it again.
	count_volume_change();
	*volume_id = vol->id;
	return B_OK;
}

// The file system frees every node itself.
int32 vfs_unmount(int32 volume_id)
{
	volume *vol = find_volume(volume_id);
	if (vol == nullptr)
		return B_BAD_VALUE;
	int32 status;
	{
		in_fs_call call;
		status = vol->ops->unmount(vol->cookie);
	}
	if (status != B_OK)
		return status;
	retire_volume(vol);
	return B_OK;
}

int64 vfs_root_id(int32 volume_id)
{
	volume *vol = find_volume(volume_id);
	return vol == nullptr ? 0 : vol->root_id;
}

void *vfs_volume_cookie(int32 volume_id)
{
	volume *vol = find_volume(volume_id);
	return vol == nullptr ? nullptr : vol->cookie;
}

const fs_operation_table *vfs_ops(int32 volume_id)
{
	volume *vol = find_volume(volume_id);
	return vol == nullptr ? nullptr : vol->ops;
}

int32 vfs_reference_count(int32 volume_id, int64 id)
{
	volume *vol = find_volume(volume_id);
	if (vol == nullptr)
		return 0;
	std::lock_guard<std::mutex> guard(vol->mutex);
	vnode *vn = vol->vnodes.find(id);
	return vn == nullptr ? 0 : vn->references;
}

int32 vfs_get(int32 volume_id, int64 id, void **node)
{
	return get_vnode(volume_id, id, node);
}

int32 vfs_put(int32 volume_id, int64 id)
{
	return put_vnode(volume_id, id);
}

// --- names and status ------------------------------------------------------------

int32 vfs_lookup(int32 volume_id, int64 dir, const char *name, int64 *id)
{
	return with_node(volume_id, dir, [&](volume &vol, void *node) -> int32 {
		SLOT_OR_ENOSYS(vol, walk);
		char *path = nullptr;
		return vol.ops->walk(vol.cookie, node, name, &path, id);
	});
}

int32 vfs_stat_node(int32 volume_id, int64 id, vfs_stat *st)
{
	return with_node(volume_id, id, [&](volume &vol, void *node) -> int32 {
		SLOT_OR_ENOSYS(vol, rstat);
		struct stat host_st;
		std::memset(&host_st, 0, sizeof(host_st));
		int32 status = vol.ops->rstat(vol.cookie, node, &host_st);
		if (status == B_OK)
			to_vfs_stat(host_st, st);
		return status;
	});
}

int32 vfs_fs_stat(int32 volume_id, vfs_fs_info *info)
{
	volume *vol = find_volume(volume_id);
	if (vol == nullptr)
		return B_BAD_VALUE;
	SLOT_OR_ENOSYS(*vol, rfsstat);
	struct fs_info host_info;
	std::memset(&host_info, 0, sizeof(host_info));
	int32 status;
	{
		in_fs_call call;
		status = vol->ops->rfsstat(vol->cookie, &host_info);
	}
	if (status != B_OK)
		return status;
	*info = vfs_fs_info{host_info.dev, host_info.root, host_info.flags, host_info.block_size,
		host_info.io_size, host_info.total_blocks, host_info.free_blocks,
		host_info.total_nodes, host_info.free_nodes, host_info.device_name,
		host_info.volume_name, host_info.fsh_name};
	return B_OK;
}

int32 vfs_access(int32 volume_id, int64 id, int32 mode)
{
	return with_node(volume_id, id, [&](volume &vol, void *node) -> int32 {
		SLOT_OR_ENOSYS(vol, access);
		return vol.ops->access(vol.cookie, node, mode);
	});
}

int32 vfs_write_stat(int32 volume_id, int64 id, const vfs_stat &st, int32 mask)
{
	return with_node(volume_id, id, [&](volume &vol, void *node) -> int32 {
		SLOT_OR_ENOSYS(vol, wstat);
		struct stat host_st = {st.dev, st.ino, st.mode, st.nlink, st.uid, st.gid, st.size,
			0, st.blksize, st.atime, st.mtime, st.ctime, st.crtime};
		return vol.ops->wstat(vol.cookie, node, &host_st, mask);
	});
}

int32 vfs_ioctl(int32 volume_id, int64 id, int32 cmd, void *buf, size_t len)
{
	return with_node(volume_id, id, [&](volume &vol, void *node) -> int32 {
		SLOT_OR_ENOSYS(vol, ioctl);
		return vol.ops->ioctl(vol.cookie, node, nullptr, cmd, buf, len);
	});
}

// --- creation and removal --------------------------------------------------------

int32 vfs_create(int32 volume_id, int64 dir, const char *name, int32 omode, int32 perms)
{
	return with_node(volume_id, dir, [&](volume &vol, void *node) -> int32 {
		SLOT_OR_ENOSYS(vol, create);
		int64 id = 0;
		void *cookie = nullptr;
		return vol.ops->create(vol.cookie, node, name, omode, perms, &id, &cookie);
	});
}

int32 vfs_mkdir(int32 volume_id, int64 dir, const char *name, int32 perms)
{
	return with_node(volume_id, dir, [&](volume &vol, void *node) -> int32 {
		SLOT_OR_ENOSYS(vol, mkdir);
		return vol.ops->mkdir(vol.cookie, node, name, perms);
	});
}

int32 vfs_unlink(int32 volume_id, int64 dir, const char *name)
{
	return with_node(volume_id, dir, [&](volume &vol, void *node) -> int32 {
		SLOT_OR_ENOSYS(vol, unlink);
		return vol.ops->unlink(vol.cookie, node, name);
	});
}

int32 vfs_rmdir(int32 volume_id, int64 dir, const char *name)
{
	return with_node(volume_id, dir, [&](volume &vol, void *node) -> int32 {
		SLOT_OR_ENOSYS(vol, rmdir);
		return vol.ops->rmdir(vol.cookie, node, name);
	});
}

int32 vfs_rename(int32 volume_id, int64 olddir, const char *oldname, int64 newdir,
	const char *newname)
{
	return with_node(volume_id, olddir, [&](volume &vol, void *old_node) -> int32 {
		SLOT_OR_ENOSYS(vol, rename);
		return with_node(volume_id, newdir, [&](volume &, void *new_node) -> int32 {
			return vol.ops->rename(vol.cookie, old_node, oldname, new_node, newname);
		});
	});
}

int32 vfs_symlink(int32 volume_id, int64 dir, const char *name, const char *path)
{
	return with_node(volume_id, dir, [&](volume &vol, void *node) -> int32 {
		SLOT_OR_ENOSYS(vol, symlink);
		return vol.ops->symlink(vol.cookie, node, name, path);
	});
}

// --- handles ----------------------------------------------------------------------

namespace {

typedef int32 (*cookie_slot)(void *, void *, void *);
typedef int32 (*list_slot)(void *, void *, void *, int32 *, struct dirent *, size_t);

// Opens a cookie on id and keeps the reference when the open succeeds.
template <typename Open>
int32 open_handle(int32 volume_id, int64 id, vfs_handle *handle, Open open)
{
	volume *vol = find_volume(volume_id);
	if (vol == nullptr)
		return B_BAD_VALUE;
	void *node = nullptr;
	int32 status = get_vnode(volume_id, id, &node);
	if (status != B_OK)
		return status;
	void *cookie = nullptr;
	{
		in_fs_call call;
		status = open(*vol, node, &cookie);
	}
	if (status != B_OK) {
		put_vnode(volume_id, id);
		return status;
	}
	handle->id = id;
	handle->cookie = cookie;
	return B_OK;
}

// Runs op on an open handle's node, which the handle keeps referenced.
template <typename Op>
int32 on_handle(int32 volume_id, const vfs_handle &handle, Op op)
{
	volume *vol = find_volume(volume_id);
	if (vol == nullptr)
		return B_BAD_VALUE;
	void *node = nullptr;
	{
		std::lock_guard<std::mutex> guard(vol->mutex);
		vnode *vn = vol->vnodes.find(handle.id);
		if (vn == nullptr)
			return B_BAD_VALUE;
		node = vn->node;
	}
	in_fs_call call;
	return op(*vol, node);
}

int32 read_listing(int32 volume_id, const vfs_handle &handle, vfs_entry *entry, bool *end,
	list_slot volume_ops_slot(volume &))
{
	return on_handle(volume_id, handle, [&](volume &vol, void *node) -> int32 {
		list_slot list = volume_ops_slot(vol);
		if (list == nullptr)
			return B_HOST_ENOSYS;
		dirent_buffer buffer;
		int32 count = 1;
		int32 status = list(vol.cookie, node, handle.cookie, &count, &buffer.entry,
			sizeof(buffer));
		if (status == B_OK) {
			*end = count == 0;
			if (count != 0)
				to_vfs_entry(buffer.entry, entry);
		}
		return status;
	});
}

// Close, free, then let go of the node: the order the kernel follows.
int32 close_handle(int32 volume_id, const vfs_handle &handle, cookie_slot close,
	cookie_slot free_cookie)
{
	int32 status = on_handle(volume_id, handle, [&](volume &vol, void *node) -> int32 {
		int32 closed = close != nullptr ? close(vol.cookie, node, handle.cookie) : B_OK;
		if (free_cookie != nullptr)
			free_cookie(vol.cookie, node, handle.cookie);
		return closed;
	});
	put_vnode(volume_id, handle.id);
	return status;
}

}  // namespace

int32 vfs_opendir(int32 volume_id, int64 id, vfs_handle *handle)
{
	return open_handle(volume_id, id, handle,
		[](volume &vol, void *node, void **cookie) -> int32 {
			return vol.ops->opendir == nullptr
				? B_HOST_ENOSYS
				: vol.ops->opendir(vol.cookie, node, cookie);
		});
}

int32 vfs_readdir(int32 volume_id, const vfs_handle &handle, vfs_entry *entry, bool *end)
{
	return read_listing(volume_id, handle, entry, end,
		[](volume &vol) -> list_slot { return vol.ops->readdir; });
}

int32 vfs_rewinddir(int32 volume_id, const vfs_handle &handle)
{
	return on_handle(volume_id, handle, [&](volume &vol, void *node) -> int32 {
		SLOT_OR_ENOSYS(vol, rewinddir);
		return vol.ops->rewinddir(vol.cookie, node, handle.cookie);
	});
}

int32 vfs_closedir(int32 volume_id, const vfs_handle &handle)
{
	const fs_operation_table *ops = vfs_ops(volume_id);
	if (ops == nullptr)
		return B_BAD_VALUE;
	return close_handle(volume_id, handle, ops->closedir, ops->free_dircookie);
}

int32 vfs_open(int32 volume_id, int64 id, int32 omode, vfs_handle *handle)
{
	return open_handle(volume_id, id, handle, [omode](volume &vol, void *node, void **cookie) {
		return vol.ops->open == nullptr ? (int32)B_HOST_ENOSYS
						: vol.ops->open(vol.cookie, node, omode, cookie);
	});
}

int32 vfs_read(int32 volume_id, const vfs_handle &handle, int64 pos, void *buf, size_t *len)
{
	return on_handle(volume_id, handle, [&](volume &vol, void *node) -> int32 {
		SLOT_OR_ENOSYS(vol, read);
		return vol.ops->read(vol.cookie, node, handle.cookie, pos, buf, len);
	});
}

int32 vfs_write(int32 volume_id, const vfs_handle &handle, int64 pos, const void *buf, size_t *len)
{
	return on_handle(volume_id, handle, [&](volume &vol, void *node) -> int32 {
		SLOT_OR_ENOSYS(vol, write);
		return vol.ops->write(vol.cookie, node, handle.cookie, pos, buf, len);
	});
}

int32 vfs_close(int32 volume_id, const vfs_handle &handle)
{
	const fs_operation_table *ops = vfs_ops(volume_id);
	if (ops == nullptr)
		return B_BAD_VALUE;
	return close_handle(volume_id, handle, ops->close, ops->free_cookie);
}

int32 vfs_open_attrdir(int32 volume_id, int64 id, vfs_handle *handle)
{
	return open_handle(volume_id, id, handle,
		[](volume &vol, void *node, void **cookie) -> int32 {
			return vol.ops->open_attrdir == nullptr
				? B_HOST_ENOSYS
				: vol.ops->open_attrdir(vol.cookie, node, cookie);
		});
}

int32 vfs_read_attrdir(int32 volume_id, const vfs_handle &handle, vfs_entry *entry, bool *end)
{
	return read_listing(volume_id, handle, entry, end,
		[](volume &vol) -> list_slot { return vol.ops->read_attrdir; });
}

int32 vfs_rewind_attrdir(int32 volume_id, const vfs_handle &handle)
{
	return on_handle(volume_id, handle, [&](volume &vol, void *node) -> int32 {
		SLOT_OR_ENOSYS(vol, rewind_attrdir);
		return vol.ops->rewind_attrdir(vol.cookie, node, handle.cookie);
	});
}

int32 vfs_close_attrdir(int32 volume_id, const vfs_handle &handle)
{
	const fs_operation_table *ops = vfs_ops(volume_id);
	if (ops == nullptr)
		return B_BAD_VALUE;
	return close_handle(volume_id, handle, ops->close_attrdir, ops->free_attrdircookie);
}

// --- attributes -------------------------------------------------------------------

int32 vfs_stat_attr(int32 volume_id, int64 id, const char *name, uint32 *type, int64 *size)
{
	return with_node(volume_id, id, [&](volume &vol, void *node) -> int32 {
		SLOT_OR_ENOSYS(vol, stat_attr);
		struct attr_info info = {0, 0};
		int32 status = vol.ops->stat_attr(vol.cookie, node, name, &info);
		if (status == B_OK) {
			*type = info.type;
			*size = info.size;
		}
		return status;
	});
}

int32 vfs_read_attr(int32 volume_id, int64 id, const char *name, uint32 type, void *buf,
	size_t *len, int64 pos)
{
	return with_node(volume_id, id, [&](volume &vol, void *node) -> int32 {
		SLOT_OR_ENOSYS(vol, read_attr);
		return vol.ops->read_attr(vol.cookie, node, name, type, buf, len, pos);
	});
}

int32 vfs_write_attr(int32 volume_id, int64 id, const char *name, uint32 type, const void *buf,
	size_t *len, int64 pos)
{
	return with_node(volume_id, id, [&](volume &vol, void *node) -> int32 {
		SLOT_OR_ENOSYS(vol, write_attr);
		return vol.ops->write_attr(vol.cookie, node, name, type, buf, len, pos);
	});
}

int32 vfs_remove_attr(int32 volume_id, int64 id, const char *name)
{
	return with_node(volume_id, id, [&](volume &vol, void *node) -> int32 {
		SLOT_OR_ENOSYS(vol, remove_attr);
		return vol.ops->remove_attr(vol.cookie, node, name);
	});
}

int32 vfs_rename_attr(int32 volume_id, int64 id, const char *oldname, const char *newname)
{
	return with_node(volume_id, id, [&](volume &vol, void *node) -> int32 {
		SLOT_OR_ENOSYS(vol, rename_attr);
		return vol.ops->rename_attr(vol.cookie, node, oldname, newname);
	});
}

// --- queries ------------------------------------------------------------------------

int32 vfs_open_query(int32 volume_id, const char *predicate, void **cookie)
{
	volume *vol = find_volume(volume_id);
	if (vol == nullptr)
		return B_BAD_VALUE;
	SLOT_OR_ENOSYS(*vol, open_query);
	in_fs_call call;
	return vol->ops->open_query(vol->cookie, predicate, 0, -1, 0, cookie);
}

int32 vfs_read_query(int32 volume_id, void *cookie, vfs_entry *entry, bool *end)
{
	volume *vol = find_volume(volume_id);
	if (vol == nullptr)
		return B_BAD_VALUE;
	SLOT_OR_ENOSYS(*vol, read_query);
	dirent_buffer buffer;
	int32 count = 1;
	int32 status;
	{
		in_fs_call call;
		status = vol->ops->read_query(vol->cookie, cookie, &count, &buffer.entry,
			sizeof(buffer));
	}
	if (status == B_OK) {
		*end = count == 0;
		if (count != 0)
			to_vfs_entry(buffer.entry, entry);
	}
	return status;
}

int32 vfs_close_query(int32 volume_id, void *cookie)
{
	volume *vol = find_volume(volume_id);
	if (vol == nullptr)
		return B_BAD_VALUE;
	SLOT_OR_ENOSYS(*vol, close_query);
	in_fs_call call;
	int32 status = vol->ops->close_query(vol->cookie, cookie);
	if (vol->ops->free_querycookie != nullptr)
		vol->ops->free_querycookie(vol->cookie, nullptr, cookie);
	return status;
}
