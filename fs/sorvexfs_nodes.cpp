// Nodes of the volume: creation with unique numbered names, removal, recursive
// removal of a search folder, the host's vnode hooks and name lookup. Creation
// holds the folder's lock from the name lookup to the notifications, so two
// creations in one folder never pick the same name; it takes the volume lock
// inside it only to look names up in the index and to link the node. Names and
// ids are found through the volume's indexes, which change together with the
// lists they stand beside. No path here holds the volume lock while it calls
// the host.
#include <stdio.h>
#include <string.h>

#include "fs/attrs.h"
#include "fs/sorvexfs.h"
#include "support/lists2.h"
#include "support/vnidpool.h"

#define NUMBERED_NAME_PREFIX 56  // characters of the name kept before " %05d"
#define NUMBERED_NAME_LAST 4999

struct fs_node *sorvexfs_parent_of(const struct fs_node *node)
{
	return __atomic_load_n(&node->parent, __ATOMIC_ACQUIRE);
}

static void set_parent(struct fs_node *node, struct fs_node *parent)
{
	__atomic_store_n(&node->parent, parent, __ATOMIC_RELEASE);
}

int32 sorvexfs_parent_ids(struct fs_vol *vol, const struct fs_node *node, int64 *parent_id,
	int64 *grandparent_id)
{
	int32 status = acquire_lock(&vol->lock);
	if (status != B_OK)
		return status;
	struct fs_node *parent = sorvexfs_parent_of(node);
	struct fs_node *grandparent = parent != NULL ? sorvexfs_parent_of(parent) : NULL;
	*parent_id = parent != NULL ? parent->id : vol->root_id;
	if (grandparent_id != NULL)
		*grandparent_id = grandparent != NULL ? grandparent->id : vol->root_id;
	release_lock(&vol->lock);
	return B_OK;
}

void sorvexfs_copy_name(char name[FS_NODE_NAME_SIZE], const char *text)
{
	size_t length = strnlen(text, FS_NODE_NAME_SIZE - 1);
	memcpy(name, text, length);
	name[length] = '\0';
}

struct child_key {
	const struct fs_node *folder;
	const char *name;
};

static uint32 name_hash(const struct fs_node *folder, const char *name)
{
	return hash_text(hash_int64(HASH_SEED, folder->id), name);
}

// Identifiers come from a counter, so their low bits spread them evenly.
static uint32 id_hash(int64 id)
{
	return (uint32)id;
}

static int32 compare_child_key(const void *node, const void *key)
{
	const struct child_key *wanted = (const struct child_key *)key;
	if (sorvexfs_parent_of((const struct fs_node *)node) != wanted->folder)
		return 1;
	return compare_fs_node_by_name(node, wanted->name);
}

// The entry of that name in the folder; the caller holds the volume lock.
static struct fs_node *child_named(const struct fs_vol *vol, const struct fs_node *dir,
	const char *name)
{
	struct child_key key = {dir, name};
	return (struct fs_node *)hash_index_find(&vol->names, name_hash(dir, name),
		compare_child_key, &key);
}

// The entry of that id in the folder; the caller holds the volume lock.
static struct fs_node *child_with_id(const struct fs_vol *vol, const struct fs_node *dir, int64 id)
{
	struct fs_node *node = sorvexfs_node_by_id(vol, id);
	return node != NULL && sorvexfs_parent_of(node) == dir ? node : NULL;
}

void sorvexfs_add_live(struct fs_vol *vol, struct fs_node *node)
{
	sll_insert_head(FS_ALL_LINK, &vol->all_nodes, node);
	if (node->all_next != NULL)
		node->all_next->all_prev = node;
	hash_index_insert(&vol->ids, id_hash(node->id), node);
}

void sorvexfs_drop_live(struct fs_vol *vol, struct fs_node *node)
{
	if (node->all_prev == NULL && vol->all_nodes != node)
		return;  // on no list, as the list's own removal would find
	if (node->all_prev != NULL)
		node->all_prev->all_next = node->all_next;
	else
		vol->all_nodes = node->all_next;
	if (node->all_next != NULL)
		node->all_next->all_prev = node->all_prev;
	node->all_next = NULL;
	node->all_prev = NULL;
	hash_index_remove(&vol->ids, id_hash(node->id), node);
}

struct fs_node *sorvexfs_node_by_id(const struct fs_vol *vol, int64 id)
{
	return (struct fs_node *)hash_index_find(&vol->ids, id_hash(id), compare_fs_node_by_vnid,
		&id);
}

// The first number worth trying for a variant of taken's name: below it every
// variant was taken when the hint was left, and nothing was removed since.
static int first_number_to_try(const struct fs_node *dir, const struct fs_node *taken)
{
	if (taken->numbered_epoch != dir->child_removals || taken->numbered_from == 0)
		return 1;
	return (int)taken->numbered_from;
}

// Picks the name a new entry gets: the name itself, or with make_unique the first
// free numbered variant. Returns the entry that holds the name when none is free.
// The caller holds the folder's lock, so the hint left on the entry of the name
// stays true: only this folder's creations and removals change its names.
static struct fs_node *choose_name(struct fs_vol *vol, struct fs_node *dir, const char *name,
	bool make_unique, char candidate[FS_NODE_NAME_SIZE])
{
	strcpy(candidate, name);
	struct fs_node *holder = child_named(vol, dir, candidate);
	if (holder == NULL || !make_unique)
		return holder;
	struct fs_node *taken = holder;
	int n = first_number_to_try(dir, holder);
	for (; n <= NUMBERED_NAME_LAST && taken != NULL; n++) {
		snprintf(candidate, FS_NODE_NAME_SIZE, "%.*s %05d", NUMBERED_NAME_PREFIX, name, n);
		taken = child_named(vol, dir, candidate);
	}
	if (taken == NULL) {
		holder->numbered_from = (uint32)(n - 1);
		holder->numbered_epoch = dir->child_removals;
	}
	return taken;
}

// Makes and links the node; on failure gives back what it made, in reverse order.
static int32 make_node(struct fs_vol *vol, struct fs_node *dir, const char *name, int32 perms,
	const struct attr_def *attrs, bool is_dir, struct fs_node **out)
{
	struct fs_node *node = (struct fs_node *)kcalloc(1, sizeof(*node));
	if (node == NULL)
		return B_NO_MEMORY;
	int32 status = vnidpool_get(vol->id_pool, &node->id);
	if (status != B_OK)
		goto undo_record;
	atomic_add(&vol->node_count, 1);
	strcpy(node->name, name);
	fill_default_stat(&node->stat, vol->volume_id, node->id,
		((uint32)perms & ~S_IFMT) | (is_dir ? S_IFDIR : S_IFREG));
	status = new_lock(&node->lock, is_dir ? "sorvexfs dir" : "sorvexfs file");
	if (status < B_OK)
		goto undo_id;
	status = acquire_lock(&vol->lock);
	if (status != B_OK)
		goto undo_lock;
	// A folder that was removed while something still held it takes no new
	// entries: no one could reach them. Unlink decides under this same lock.
	if (dir->id != vol->root_id && sorvexfs_parent_of(dir) == NULL) {
		release_lock(&vol->lock);
		status = B_ENTRY_NOT_FOUND;
		goto undo_lock;
	}
	sorvexfs_add_live(vol, node);
	sll_insert_head(FS_SIBLING_LINK, &dir->children, node);
	hash_index_insert(&vol->names, name_hash(dir, node->name), node);
	dir->child_changes++;
	set_parent(node, dir);
	dir->stat.st_nlink++;
	release_lock(&vol->lock);
	node->static_attrs = attrs;
	*out = node;
	return B_OK;

undo_lock:
	free_lock(&node->lock);
undo_id:
	atomic_add(&vol->node_count, -1);
	vnidpool_put(vol->id_pool, node->id);
undo_record:
	kfree(node);
	return status;
}

int32 sorvexfs_create_gen(struct fs_vol *vol, struct fs_node *dir, const char *name, int32 omode,
	int32 perms, int64 *id, struct fs_node **node, const struct attr_def *attrs, bool is_dir,
	bool make_unique)
{
	if (vol == NULL || dir == NULL || name == NULL)
		return B_BAD_VALUE;
	if (strlen(name) >= FS_NODE_NAME_SIZE)
		return B_NAME_TOO_LONG;
	int32 status = acquire_lock(&dir->lock);
	if (status != B_OK)
		return status;

	char candidate[FS_NODE_NAME_SIZE];
	struct fs_node *made = NULL;
	struct fs_node *taken;
	if ((dir->stat.st_mode & S_IFMT) != S_IFDIR) {
		status = B_NOT_A_DIRECTORY;
		goto out;
	}
	status = acquire_lock(&vol->lock);
	if (status != B_OK)
		goto out;
	taken = choose_name(vol, dir, name, make_unique, candidate);
	release_lock(&vol->lock);
	if (taken != NULL && (omode & O_EXCL) && !make_unique) {
		status = B_FILE_EXISTS;
		goto out;
	}
	if (taken != NULL) {
		if (make_unique || is_dir) {
			status = B_FILE_EXISTS;
		} else {
			made = taken;
			status = B_OK;
		}
		goto hand_out;
	}
	status = make_node(vol, dir, candidate, perms, attrs, is_dir, &made);
	if (status != B_OK)
		goto out;
	notify_listener(B_ENTRY_CREATED, vol->volume_id, dir->id, 0, made->id, candidate);
	notify_listener(B_STAT_CHANGED, vol->volume_id, 0, 0, dir->id, NULL);
hand_out:
	if (status == B_OK) {
		if (node != NULL)
			*node = made;
		if (id != NULL)
			*id = made->id;
	}
out:
	release_lock(&dir->lock);
	return status;
}

int32 sorvexfs_create(void *ns, void *dir, const char *name, int32 omode, int32 perms, int64 *id,
	void **cookie)
{
	(void)ns, (void)dir, (void)name, (void)omode, (void)perms, (void)id, (void)cookie;
	return ENOSYS;
}

int32 sorvexfs_mkdir(void *ns, void *dir, const char *name, int32 perms)
{
	return sorvexfs_create_gen((struct fs_vol *)ns, (struct fs_node *)dir, name, O_EXCL, perms,
		NULL, NULL, folders_attrs, true, false);
}

// Why an entry cannot be unlinked, in the order the refusals are checked.
static int32 unlink_refusal(struct fs_vol *vol, struct fs_node *entry)
{
	if (entry == NULL)
		return B_ENTRY_NOT_FOUND;
	if (entry->children != NULL)
		return B_DIRECTORY_NOT_EMPTY;
	// The ready flag is set without a lock, so the word is read atomically.
	if (atomic_get((int32 *)&entry->node_flags) & FS_NODE_BUILTIN)
		return B_READ_ONLY_DEVICE;
	if (entry->id == vol->root_id)
		return B_PERMISSION_DENIED;
	return B_OK;
}

// An entry of a folder named by its name or, without a name, by its id.
struct entry_key {
	const char *name;
	int64 id;
};

// Finds the entry and takes it off its folder, whose lock the caller holds. The
// entry's own children change only under the volume lock (creation links there
// too), so under it "empty" and "gone" are one step. A removed folder is no
// longer a recent search folder either: a later query for the same words must
// not be handed a folder that no one can see, even while something still holds
// it.
static int32 detach_entry(struct fs_vol *vol, struct fs_node *folder, const struct entry_key *key,
	struct fs_node **out)
{
	int32 status = acquire_lock(&vol->lock);
	if (status != B_OK)
		return status;
	struct fs_node *entry = key->name != NULL ? child_named(vol, folder, key->name)
						  : child_with_id(vol, folder, key->id);
	status = unlink_refusal(vol, entry);
	if (status == B_OK) {
		sll_remove(FS_SIBLING_LINK, &folder->children, entry);
		hash_index_remove(&vol->names, name_hash(folder, entry->name), entry);
		folder->child_changes++;
		folder->child_removals++;
		set_parent(entry, NULL);
		sll_remove(FS_QUERY_LINK, &vol->query_folders, entry);
		*out = entry;
	}
	release_lock(&vol->lock);
	return status;
}

static int32 unlink_entry(struct fs_vol *vol, struct fs_node *folder, const struct entry_key *key)
{
	if (vol == NULL || folder == NULL)
		return B_BAD_VALUE;
	int32 status = acquire_lock(&folder->lock);
	if (status != B_OK)
		return status;
	struct fs_node *entry = NULL;
	status = detach_entry(vol, folder, key, &entry);
	if (status == B_OK) {
		notify_listener(B_ENTRY_REMOVED, vol->volume_id, folder->id, 0, entry->id, NULL);
		notify_listener(B_STAT_CHANGED, vol->volume_id, 0, 0, folder->id, NULL);
		remove_vnode(vol->volume_id, entry->id);
	}
	release_lock(&folder->lock);
	return status;
}

int32 sorvexfs_unlink(void *ns, void *dir, const char *name)
{
	if (name == NULL)
		return B_BAD_VALUE;
	struct entry_key key = {name, 0};
	return unlink_entry((struct fs_vol *)ns, (struct fs_node *)dir, &key);
}

int32 sorvexfs_unlink_id(struct fs_vol *vol, struct fs_node *dir, int64 id)
{
	struct entry_key key = {NULL, id};
	return unlink_entry(vol, dir, &key);
}

int32 sorvexfs_rmdir(void *ns, void *dir, const char *name)
{
	return sorvexfs_unlink(ns, dir, name);
}

// Removes the node of that id with everything below it, holding a reference on
// it throughout: another removal of the same folder may take the node away
// the moment the folder's lock is let go.
static int32 unlink_node_rec_by_id(struct fs_vol *vol, int64 id)
{
	struct fs_node *node = NULL;
	int32 status = get_vnode(vol->volume_id, id, (void **)&node);
	if (status != B_OK)
		return status;
	status = sorvexfs_unlink_node_rec(vol, node);
	put_vnode(vol->volume_id, id);
	return status;
}

// Empties the folder from the head of its list, depth first, then removes it from
// its own folder by its id, so never another node that has taken its name since.
// A removal that fails ends the walk with its status, since the same first
// entry would be found again.
int32 sorvexfs_unlink_node_rec(struct fs_vol *vol, struct fs_node *node)
{
	if (vol == NULL || node == NULL)
		return B_BAD_VALUE;
	int32 status = acquire_lock(&node->lock);
	if (status != B_OK)
		return status;
	while (node->children != NULL) {
		int64 first = node->children->id;
		release_lock(&node->lock);
		status = unlink_node_rec_by_id(vol, first);
		if (status != B_OK)
			return status;
		status = acquire_lock(&node->lock);
		if (status != B_OK)
			return status;
	}
	release_lock(&node->lock);
	return sorvexfs_unlink_id(vol, sorvexfs_parent_of(node), node->id);
}

int32 sorvexfs_read_vnode(void *ns, int64 id, char reenter, void **node)
{
	(void)reenter;
	struct fs_vol *vol = (struct fs_vol *)ns;
	int32 status = acquire_lock(&vol->lock);
	if (status != B_OK)
		return status;
	struct fs_node *found = sorvexfs_node_by_id(vol, id);
	status = B_ENTRY_NOT_FOUND;
	if (found != NULL) {
		*node = found;
		status = B_OK;
	}
	release_lock(&vol->lock);
	return status;
}

int32 sorvexfs_write_vnode(void *ns, void *node, char reenter)
{
	(void)ns, (void)node, (void)reenter;
	return B_OK;
}

// The node is freed in every case once the volume lock is held; the host gets
// B_OK, since whether the node was a search folder is no concern of its.
int32 sorvexfs_remove_vnode(void *ns, void *node, char reenter)
{
	(void)reenter;
	struct fs_vol *vol = (struct fs_vol *)ns;
	struct fs_node *gone = (struct fs_node *)node;
	int32 status = acquire_lock(&vol->lock);
	if (status != B_OK)
		return status;
	sorvexfs_drop_live(vol, gone);
	sll_remove(FS_QUERY_LINK, &vol->query_folders, gone);
	sorvexfs_free_vnode(vol, gone);
	release_lock(&vol->lock);
	return B_OK;
}

int32 sorvexfs_secure_vnode(void *ns, void *node)
{
	(void)ns, (void)node;
	return B_OK;
}

static int32 child_id_named(struct fs_vol *vol, const struct fs_node *dir, const char *name,
	int64 *id)
{
	int32 status = acquire_lock(&vol->lock);
	if (status != B_OK)
		return status;
	struct fs_node *entry = child_named(vol, dir, name);
	if (entry == NULL)
		status = B_ENTRY_NOT_FOUND;
	else
		*id = entry->id;
	release_lock(&vol->lock);
	return status;
}

// Resolves name in the folder and hands the host a reference on the node found.
int32 sorvexfs_walk(void *ns, void *dir, const char *name, char **path, int64 *id)
{
	(void)path;
	struct fs_vol *vol = (struct fs_vol *)ns;
	struct fs_node *folder = (struct fs_node *)dir;
	if (vol == NULL || folder == NULL || id == NULL)
		return B_BAD_VALUE;
	int32 status = acquire_lock(&folder->lock);
	if (status != B_OK)
		return status;
	int64 found = 0;
	if (name == NULL) {
		status = B_BAD_VALUE;
	} else if (strcmp(name, "..") == 0) {
		if (sorvexfs_parent_of(folder) == NULL)
			status = B_BAD_VALUE;
		else
			status = sorvexfs_parent_ids(vol, folder, &found, NULL);
	} else if (strcmp(name, ".") == 0) {
		found = folder->id;
	} else {
		status = child_id_named(vol, folder, name, &found);
	}
	if (status == B_OK) {
		*id = found;
		void *node = NULL;
		status = get_vnode(vol->volume_id, found, &node);
	}
	release_lock(&folder->lock);
	return status;
}

int32 sorvexfs_access(void *ns, void *node, int32 mode)
{
	(void)ns, (void)node, (void)mode;
	return B_OK;
}

int32 sorvexfs_setflags(void *ns, void *node, void *cookie, int32 flags)
{
	(void)ns, (void)node, (void)cookie, (void)flags;
	return B_BAD_VALUE;
}
