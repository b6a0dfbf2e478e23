// The in-memory volume: its volume, node, cookie and attribute-table records and
// every host operation of the exported table. Locking, written once here:
//   - fs_vol.lock ("sorvexfs main lock") guards all_nodes, query_folders and
//     the two indexes beside the lists (names, ids);
//   - fs_node.lock guards the node's children, cookies, result_attrs while they
//     are filled, a folder's st_nlink and its two change counts; children (and
//     so the names index) change under the volume lock as well, so that unlink,
//     holding only the folder's lock, can tell that the entry it removes is
//     empty;
//   - a thread holds at most one node lock, may then take the volume lock, and
//     may then take the pool lock, never the other way round;
//   - no path holds the volume lock while it calls the host.
// refcount and node_count change only through atomic_add.
#pragma once

#include "fs/fs_entry.h"
#include "host/kernel.h"
#include "host/posix_status.h"
#include "host/records.h"
#include "support/hash_index.h"

struct vnidpool;
struct sorvex_request;
struct sorvexfs_refresh_counts;
struct search_result;

#define FS_NODE_NAME_SIZE 70  // a name holds at most 69 characters and its NUL
#define FS_RESULT_ATTR_SLOTS 10
#define FS_POOL_CAPACITY 5000  // fixed: the max_nodes setting does not change it
#define FS_BLOCK_SIZE 1024
#define FS_INDEX_BUCKETS 8192  // a power of two above the pool's capacity

// node_flags bits
#define FS_NODE_BUILTIN 0x1
#define FS_NODE_RESULTS_READY 0x4

#define FS_COOKIE_KIND_QUERY 0x7000

struct attr_def {
	const char *name;  // a null name ends a table
	uint32 type;
	uint32 size;  // bytes of the value; a string's counts its NUL
	const void *value;
};

struct fs_cookie;

// A node sits on the volume's all_nodes, on its folder's children and, for a
// recent search folder, on the volume's query_folders; these name each list's
// link for support/lists2.h.
#define FS_ALL_LINK offsetof(struct fs_node, all_next)
#define FS_QUERY_LINK offsetof(struct fs_node, query_next)
#define FS_SIBLING_LINK offsetof(struct fs_node, sibling_next)
// An open cookie sits on its node's cookies list.
#define FS_COOKIE_LINK offsetof(struct fs_cookie, next)

struct fs_node {
	struct fs_node *all_next;
	struct fs_node *query_next;
	struct fs_node *sibling_next;
	struct fs_node *parent;
	struct fs_node *children;
	struct fs_cookie *cookies;
	// Chains of the volume's indexes: by folder and name while on the folder's
	// children, by id while live; and the link back along all_nodes, so that
	// freeing a node does not walk the volume's list.
	struct fs_node *name_next;
	struct fs_node *id_next;
	struct fs_node *all_prev;
	char name[FS_NODE_NAME_SIZE];
	int64 id;
	struct lock lock;
	uint32 node_flags;
	struct stat stat;
	struct sorvex_request *request;
	struct search_result *result;
	const struct attr_def *static_attrs;
	struct attr_def result_attrs[FS_RESULT_ATTR_SLOTS];
	const char *content;
	uint32 content_size;
	// A bookmark's own copy of its folder's search words, which its "META:keyw"
	// shows: a bookmark can outlive its folder and the folder's request.
	char *keywords;
	// A folder's counts of changes to its children (any, and removals alone),
	// by which a listing cursor or a numbering hint tells that it still holds.
	uint32 child_changes;
	uint32 child_removals;
	// Every numbered variant of this entry's name below numbered_from is taken,
	// as long as its folder's child_removals still equals numbered_epoch.
	uint32 numbered_from;
	uint32 numbered_epoch;
	// A search folder's refreshes: 1 while one runs (changed by atomic_add),
	// and when the last one ended, from which its words are reused again
	// (written and read under the volume lock).
	int32 refreshing;
	int32 refreshed_at;
};

struct fs_vol {
	int32 volume_id;
	int64 root_id;
	struct vnidpool *id_pool;
	struct fs_node *root;
	struct fs_node *all_nodes;
	struct fs_node *query_folders;
	int32 node_count;
	struct lock lock;
	struct hash_index names;
	struct hash_index ids;
};

struct fs_cookie {
	struct fs_cookie *next;
	struct fs_node *node;
	int32 position;
	int32 open_mode;
	uint32 kind;
	// Where a listing of a folder's children stopped: the child at cursor_index,
	// good while the folder's child_changes still equals cursor_changes.
	struct fs_node *cursor_child;
	int32 cursor_index;
	uint32 cursor_changes;
};

// records
void fill_default_stat(struct stat *st, int32 volume_id, int64 id, uint32 mode);
int32 compare_fs_node_by_name(const void *node, const void *name);
int32 compare_fs_node_by_vnid(const void *node, const void *id);
int32 sorvexfs_free_vnode(struct fs_vol *vol, struct fs_node *node);

// The live nodes: all_nodes, newest first, and the index by id beside it. The
// caller holds the volume lock (mount and unmount, which alone reach the volume,
// excepted).
void sorvexfs_add_live(struct fs_vol *vol, struct fs_node *node);
void sorvexfs_drop_live(struct fs_vol *vol, struct fs_node *node);
struct fs_node *sorvexfs_node_by_id(const struct fs_vol *vol, int64 id);

// mount and unmount
int32 sorvexfs_mount(int32 volume_id, const char *devname, uint32 flags, void *parms, size_t len,
	void **ns, int64 *root_id);
int32 sorvexfs_unmount(void *ns);

// A node's folder. unlink clears it (a removed node must never reach a folder
// that may be freed), so it is read and written atomically; the ids of the
// folder and of its folder are read under the volume lock, which also guards
// freeing, so the folder cannot go away while they are read. An absent folder
// gives the root's id.
struct fs_node *sorvexfs_parent_of(const struct fs_node *node);
int32 sorvexfs_parent_ids(struct fs_vol *vol, const struct fs_node *node, int64 *parent_id,
	int64 *grandparent_id);

// creation and removal
// Copies the first 69 characters of text at most into a node-name buffer.
void sorvexfs_copy_name(char name[FS_NODE_NAME_SIZE], const char *text);
int32 sorvexfs_create_gen(struct fs_vol *vol, struct fs_node *dir, const char *name, int32 omode,
	int32 perms, int64 *id, struct fs_node **node, const struct attr_def *attrs, bool is_dir,
	bool make_unique);
int32 sorvexfs_create(void *ns, void *dir, const char *name, int32 omode, int32 perms, int64 *id,
	void **cookie);
int32 sorvexfs_mkdir(void *ns, void *dir, const char *name, int32 perms);
int32 sorvexfs_unlink(void *ns, void *dir, const char *name);
int32 sorvexfs_rmdir(void *ns, void *dir, const char *name);
// Unlinks the entry of the folder with that id: identifiers are never given
// out twice, so this is always the node meant, even once its name is reused.
int32 sorvexfs_unlink_id(struct fs_vol *vol, struct fs_node *dir, int64 id);
int32 sorvexfs_unlink_node_rec(struct fs_vol *vol, struct fs_node *node);

// vnode lifecycle and lookup
int32 sorvexfs_read_vnode(void *ns, int64 id, char reenter, void **node);
int32 sorvexfs_write_vnode(void *ns, void *node, char reenter);
int32 sorvexfs_remove_vnode(void *ns, void *node, char reenter);
int32 sorvexfs_secure_vnode(void *ns, void *node);
int32 sorvexfs_walk(void *ns, void *dir, const char *name, char **path, int64 *id);
int32 sorvexfs_access(void *ns, void *node, int32 mode);
int32 sorvexfs_setflags(void *ns, void *node, void *cookie, int32 flags);

// directory reading, shared by attribute and query listing for the record
void sorvexfs_fill_dirent(struct dirent *entry, const struct fs_vol *vol, int64 id, int64 parent_id,
	const char *name);
// One record a call into a buffer of at least 98 bytes, and a count that asks
// for one: the rule every listing checks before it looks at anything else.
bool sorvexfs_listing_call_ok(const void *cookie, const int32 *num, const struct dirent *buf,
	size_t bufsize);
// The entry at index of a folder's children, counted from the head, or null;
// reached from where the cookie's listing stopped when the folder's children
// have not changed since. The caller holds the folder's lock.
struct fs_node *sorvexfs_child_at(struct fs_node *dir, struct fs_cookie *cookie, int32 index);
int32 sorvexfs_opendir(void *ns, void *node, void **cookie);
int32 sorvexfs_closedir(void *ns, void *node, void *cookie);
int32 sorvexfs_free_dircookie(void *ns, void *node, void *cookie);
int32 sorvexfs_rewinddir(void *ns, void *node, void *cookie);
int32 sorvexfs_readdir(void *ns, void *node, void *cookie, int32 *num, struct dirent *buf,
	size_t bufsize);

// file contents and status
int32 sorvexfs_open(void *ns, void *node, int32 omode, void **cookie);
int32 sorvexfs_close(void *ns, void *node, void *cookie);
int32 sorvexfs_free_cookie(void *ns, void *node, void *cookie);
int32 sorvexfs_read(void *ns, void *node, void *cookie, int64 pos, void *buf, size_t *len);
int32 sorvexfs_write(void *ns, void *node, void *cookie, int64 pos, const void *buf, size_t *len);
int32 sorvexfs_rstat(void *ns, void *node, struct stat *st);
int32 sorvexfs_wstat(void *ns, void *node, const struct stat *st, int32 mask);
int32 sorvexfs_rfsstat(void *ns, struct fs_info *info);
int32 sorvexfs_wfsstat(void *ns, struct fs_info *info, int32 mask);

// attributes
int32 sorvexfs_open_attrdir(void *ns, void *node, void **cookie);
int32 sorvexfs_close_attrdir(void *ns, void *node, void *cookie);
int32 sorvexfs_free_attrdircookie(void *ns, void *node, void *cookie);
int32 sorvexfs_rewind_attrdir(void *ns, void *node, void *cookie);
int32 sorvexfs_read_attrdir(void *ns, void *node, void *cookie, int32 *num, struct dirent *buf,
	size_t bufsize);
int32 sorvexfs_write_attr(void *ns, void *node, const char *name, uint32 type, const void *buf,
	size_t *len, int64 pos);
int32 sorvexfs_read_attr(void *ns, void *node, const char *name, uint32 type, void *buf,
	size_t *len, int64 pos);
int32 sorvexfs_remove_attr(void *ns, void *node, const char *name);
int32 sorvexfs_rename_attr(void *ns, void *node, const char *oldname, const char *newname);
int32 sorvexfs_stat_attr(void *ns, void *node, const char *name, struct attr_info *info);

// queries and result bookmarks
int32 sorvexfs_open_query(void *ns, const char *query, uint32 flags, int32 port, int32 token,
	void **cookie);
int32 sorvexfs_close_query(void *ns, void *cookie);
int32 sorvexfs_read_query(void *ns, void *cookie, int32 *num, struct dirent *buf, size_t bufsize);
int32 compare_fs_node_by_recent_query_string(const void *node, const void *words);
int32 sorvexfs_push_result_to_query(struct sorvex_request *request, struct search_result *result);
// Gives a bookmark that hit in place of the one it carries (which is freed) and
// announces each attribute that changed.
int32 sorvexfs_replace_result(struct fs_vol *vol, struct fs_node *bookmark,
	struct search_result *result);
// A search folder searched again and updated in place (its ioctl).
int32 sorvexfs_ioctl(void *ns, void *node, void *cookie, int32 cmd, void *buf, size_t len);
int32 sorvexfs_refresh_folder(struct fs_vol *vol, struct fs_node *folder,
	struct sorvexfs_refresh_counts *counts);

// built-in entries of the root
int32 sorvexfs_publish_static_entries(struct fs_vol *vol);
