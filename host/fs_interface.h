// The operation table through which the host calls a file system: 62 slots in
// the host's fixed order, and the interface version the table follows. A slot
// the file system does not serve is null. Every operation but mount and
// initialize takes the volume cookie that mount handed out.
#pragma once

#include "host/types.h"

// The table only holds pointers to these records, so declaring their names is enough. The full
// layouts in host/records.h clash with the build machine's system headers and stay out of here.
struct stat;
struct dirent;
struct fs_info;
struct attr_info;
struct index_info;

#define B_CUR_FS_API_VERSION 2

// A slot is found by its position, not its name. Moving, inserting or dropping a member makes the
// host call the wrong function for each slot after it, so an operation that is not served keeps
// its place.
struct fs_operation_table {
	int32 (*read_vnode)(void *ns, int64 id, char reenter, void **node);
	int32 (*write_vnode)(void *ns, void *node, char reenter);
	int32 (*remove_vnode)(void *ns, void *node, char reenter);
	int32 (*secure_vnode)(void *ns, void *node);
	int32 (*walk)(void *ns, void *dir, const char *name, char **path, int64 *id);
	int32 (*access)(void *ns, void *node, int32 mode);
	// Creating also opens: the call hands back both the new node's id and the cookie for the open
	// file.
	int32 (*create)(void *ns, void *dir, const char *name, int32 omode, int32 perms, int64 *id,
		void **cookie);
	int32 (*mkdir)(void *ns, void *dir, const char *name, int32 perms);
	int32 (*symlink)(void *ns, void *dir, const char *name, const char *path);
	int32 (*link)(void *ns, void *dir, const char *name, void *node);
	int32 (*rename)(void *ns, void *olddir, const char *oldname, void *newdir,
		const char *newname);
	int32 (*unlink)(void *ns, void *dir, const char *name);
	int32 (*rmdir)(void *ns, void *dir, const char *name);
	int32 (*readlink)(void *ns, void *node, char *buf, size_t *bufsize);
	int32 (*opendir)(void *ns, void *node, void **cookie);
	int32 (*closedir)(void *ns, void *node, void *cookie);
	// Closing and freeing are separate steps for directories, files, indexes, attributes and
	// queries alike. The cookie's memory belongs to the free call, since other calls may still be
	// using the cookie when close runs.
	int32 (*free_dircookie)(void *ns, void *node, void *cookie);
	int32 (*rewinddir)(void *ns, void *node, void *cookie);
	// The count goes both ways: room for entries on the way in, entries stored on the way out,
	// with 0 marking the end of the listing.
	int32 (*readdir)(void *ns, void *node, void *cookie, int32 *num, struct dirent *buf,
		size_t bufsize);
	int32 (*open)(void *ns, void *node, int32 omode, void **cookie);
	int32 (*close)(void *ns, void *node, void *cookie);
	int32 (*free_cookie)(void *ns, void *node, void *cookie);
	// The length also goes both ways: bytes wanted on entry, bytes moved on return.
	int32 (*read)(void *ns, void *node, void *cookie, int64 pos, void *buf, size_t *len);
	int32 (*write)(void *ns, void *node, void *cookie, int64 pos, const void *buf, size_t *len);
	// Here count is the number of vectors, while len is in bytes.
	int32 (*readv)(void *ns, void *node, void *cookie, int64 pos, const void *vec, size_t count,
		size_t *len);
	int32 (*writev)(void *ns, void *node, void *cookie, int64 pos, const void *vec,
		size_t count, size_t *len);
	int32 (*ioctl)(void *ns, void *node, void *cookie, int32 cmd, void *buf, size_t len);
	int32 (*setflags)(void *ns, void *node, void *cookie, int32 flags);
	int32 (*rstat)(void *ns, void *node, struct stat *st);
	// The mask tells which fields of the record to apply; the others are to be left alone.
	int32 (*wstat)(void *ns, void *node, const struct stat *st, int32 mask);
	int32 (*fsync)(void *ns, void *node);
	int32 (*initialize)(const char *devname, void *parms, size_t len);
	// The volume_id is what the node calls and notifications of host/kernel.h expect later, so the
	// volume has to keep it. The cookie stored through ns comes back as the first argument of
	// later calls.
	int32 (*mount)(int32 volume_id, const char *devname, uint32 flags, void *parms, size_t len,
		void **ns, int64 *root_id);
	int32 (*unmount)(void *ns);
	int32 (*sync)(void *ns);
	int32 (*rfsstat)(void *ns, struct fs_info *info);
	int32 (*wfsstat)(void *ns, struct fs_info *info, int32 mask);
	int32 (*select)(void *ns, void *node, void *cookie, uint8 event, uint32 ref, void *sync);
	int32 (*deselect)(void *ns, void *node, void *cookie, uint8 event, void *sync);
	int32 (*open_indexdir)(void *ns, void **cookie);
	int32 (*close_indexdir)(void *ns, void *cookie);
	int32 (*free_indexdircookie)(void *ns, void *node, void *cookie);
	int32 (*rewind_indexdir)(void *ns, void *cookie);
	int32 (*read_indexdir)(void *ns, void *cookie, int32 *num, struct dirent *buf,
		size_t bufsize);
	int32 (*create_index)(void *ns, const char *name, uint32 type, int32 flags);
	int32 (*remove_index)(void *ns, const char *name);
	int32 (*rename_index)(void *ns, const char *oldname, const char *newname);
	int32 (*stat_index)(void *ns, const char *name, struct index_info *info);
	int32 (*open_attrdir)(void *ns, void *node, void **cookie);
	int32 (*close_attrdir)(void *ns, void *node, void *cookie);
	int32 (*free_attrdircookie)(void *ns, void *node, void *cookie);
	int32 (*rewind_attrdir)(void *ns, void *node, void *cookie);
	int32 (*read_attrdir)(void *ns, void *node, void *cookie, int32 *num, struct dirent *buf,
		size_t bufsize);
	// The position comes last for attributes, but ahead of the buffer in read and write above.
	int32 (*write_attr)(void *ns, void *node, const char *name, uint32 type, const void *buf,
		size_t *len, int64 pos);
	int32 (*read_attr)(void *ns, void *node, const char *name, uint32 type, void *buf,
		size_t *len, int64 pos);
	int32 (*remove_attr)(void *ns, void *node, const char *name);
	int32 (*rename_attr)(void *ns, void *node, const char *oldname, const char *newname);
	int32 (*stat_attr)(void *ns, void *node, const char *name, struct attr_info *info);
	int32 (*open_query)(void *ns, const char *query, uint32 flags, int32 port, int32 token,
		void **cookie);
	int32 (*close_query)(void *ns, void *cookie);
	// Unlike open_query and close_query, this slot takes a node argument ahead of the cookie, as
	// free_indexdircookie does.
	int32 (*free_querycookie)(void *ns, void *node, void *cookie);
	int32 (*read_query)(void *ns, void *cookie, int32 *num, struct dirent *buf, size_t bufsize);
};

#define FS_OPERATION_SLOTS 62
// Measured in pointers, the check holds for 32-bit builds (248 bytes) and 64-bit ones (496 bytes).
// It catches an added or lost slot, but not two swapped ones or a wrong signature.
static_assert(sizeof(struct fs_operation_table) == FS_OPERATION_SLOTS * sizeof(void *),
	"the host's operation table has 62 pointer slots");
