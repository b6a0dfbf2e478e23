// The emulated file-system layer of the host kernel: a table of loaded vnodes
// per volume with reference counts, the node calls a file system makes
// (new_vnode, get_vnode, put_vnode, remove_vnode), and the host side that drives
// a file system's operation table on behalf of its users, several threads at
// once. Front ends and tests talk to a volume only through the vfs_ calls here.
//
// Reference rules, as the kernel keeps them: new_vnode publishes a node with one
// reference; a removed node that is still referenced can be got again (an open
// file outlives its name); get_vnode of an unloaded id calls read_vnode (marked re-entrant
// when made from inside a file-system call); the last put of a node calls
// remove_vnode if it was removed, write_vnode otherwise, and unloads it.
#pragma once

#include <cstdint>
#include <string>

#include "emul/vfs_references.h"
#include "host/fs_interface.h"
#include "host/types.h"

struct vfs_stat {
	int32 dev;
	int64 ino;
	uint32 mode;
	int32 nlink;
	uint32 uid;
	uint32 gid;
	int64 size;
	uint32 blksize;
	int32 atime, mtime, ctime, crtime;
};

struct vfs_entry {
	int32 dev, pdev;
	int64 ino, pino;
	uint16 reclen;
	std::string name;
};

struct vfs_fs_info {
	int32 dev;
	int64 root;
	uint32 flags;
	int64 block_size, io_size, total_blocks, free_blocks, total_nodes, free_nodes;
	std::string device_name, volume_name, fsh_name;
};

// An open directory, file, attribute directory: the node stays referenced until
// the matching close.
struct vfs_handle {
	int64 id = 0;
	void *cookie = nullptr;
};

// Buffer size the host hands to listings; tests use vfs_ops for other sizes.
#define VFS_DIRENT_BUFFER 512

int32 vfs_mount(const fs_operation_table *ops, int32 *volume_id);
int32 vfs_unmount(int32 volume_id);
int64 vfs_root_id(int32 volume_id);
const fs_operation_table *vfs_ops(int32 volume_id);
int32 vfs_reference_count(int32 volume_id, int64 id);  // 0 when not loaded

// Calls made for users. A lookup hands a reference on *id to the caller.
int32 vfs_lookup(int32 volume_id, int64 dir, const char *name, int64 *id);
int32 vfs_stat_node(int32 volume_id, int64 id, vfs_stat *st);
int32 vfs_fs_stat(int32 volume_id, vfs_fs_info *info);
int32 vfs_access(int32 volume_id, int64 id, int32 mode);
int32 vfs_create(int32 volume_id, int64 dir, const char *name, int32 omode, int32 perms);
int32 vfs_mkdir(int32 volume_id, int64 dir, const char *name, int32 perms);
int32 vfs_unlink(int32 volume_id, int64 dir, const char *name);
int32 vfs_rmdir(int32 volume_id, int64 dir, const char *name);
int32 vfs_rename(int32 volume_id, int64 olddir, const char *oldname, int64 newdir,
	const char *newname);
int32 vfs_symlink(int32 volume_id, int64 dir, const char *name, const char *path);
int32 vfs_write_stat(int32 volume_id, int64 id, const vfs_stat &st, int32 mask);
// The file system's own command on a node, as ioctl(2) on it without an open
// handle.
int32 vfs_ioctl(int32 volume_id, int64 id, int32 cmd, void *buf, size_t len);

int32 vfs_opendir(int32 volume_id, int64 id, vfs_handle *handle);
int32 vfs_readdir(int32 volume_id, const vfs_handle &handle, vfs_entry *entry, bool *end);
int32 vfs_rewinddir(int32 volume_id, const vfs_handle &handle);
int32 vfs_closedir(int32 volume_id, const vfs_handle &handle);  // close, free, put

int32 vfs_open(int32 volume_id, int64 id, int32 omode, vfs_handle *handle);
int32 vfs_read(int32 volume_id, const vfs_handle &handle, int64 pos, void *buf, size_t *len);
int32 vfs_write(int32 volume_id, const vfs_handle &handle, int64 pos, const void *buf, size_t *len);
int32 vfs_close(int32 volume_id, const vfs_handle &handle);  // close, free, put

int32 vfs_open_attrdir(int32 volume_id, int64 id, vfs_handle *handle);
int32 vfs_read_attrdir(int32 volume_id, const vfs_handle &handle, vfs_entry *entry, bool *end);
int32 vfs_rewind_attrdir(int32 volume_id, const vfs_handle &handle);
int32 vfs_close_attrdir(int32 volume_id, const vfs_handle &handle);

int32 vfs_stat_attr(int32 volume_id, int64 id, const char *name, uint32 *type, int64 *size);
int32 vfs_read_attr(int32 volume_id, int64 id, const char *name, uint32 type, void *buf,
	size_t *len, int64 pos);
int32 vfs_write_attr(int32 volume_id, int64 id, const char *name, uint32 type, const void *buf,
	size_t *len, int64 pos);
int32 vfs_remove_attr(int32 volume_id, int64 id, const char *name);
int32 vfs_rename_attr(int32 volume_id, int64 id, const char *oldname, const char *newname);

int32 vfs_open_query(int32 volume_id, const char *predicate, void **cookie);
int32 vfs_read_query(int32 volume_id, void *cookie, vfs_entry *entry, bool *end);
int32 vfs_close_query(int32 volume_id, void *cookie);  // close, then free
