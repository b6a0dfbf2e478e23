// Folder listing: directory cookies on the folder's cookies list, and one
// directory-entry record per readdir call, ".." first, then ".", then the
// children newest first. The entry record is shared with attribute and query
// listing. A listing goes on from the child where its cookie's cursor stopped,
// while the folder's children stay as they were; once they change it counts
// from the head again, as the position means. The folder's lock guards its
// cookies and, during one call, its children and the cursor; rewind and free
// take no lock.
#include <string.h>

#include "fs/sorvexfs.h"
#include "fs/sorvexfs_cookie.h"

void sorvexfs_fill_dirent(struct dirent *entry, const struct fs_vol *vol, int64 id, int64 parent_id,
	const char *name)
{
	size_t length = strlen(name);
	entry->d_dev = vol->volume_id;
	entry->d_pdev = vol->volume_id;
	entry->d_ino = id;
	entry->d_pino = parent_id;
	entry->d_reclen = (uint16)DIRENT_RECORD_LENGTH(length);
	memcpy(entry->d_name, name, length + 1);
}

int32 sorvexfs_opendir(void *ns, void *node, void **cookie)
{
	(void)ns;
	struct fs_node *dir = (struct fs_node *)node;
	if (dir == NULL || cookie == NULL)
		return B_BAD_VALUE;
	uint32 kind = dir->stat.st_mode & S_IFMT;
	if (kind != S_IFDIR)
		return B_NOT_A_DIRECTORY;
	return sorvexfs_cookie_open(dir, 0, kind, cookie);
}

int32 sorvexfs_closedir(void *ns, void *node, void *cookie)
{
	(void)ns;
	struct fs_node *dir = (struct fs_node *)node;
	int32 status = acquire_lock(&dir->lock);
	if (status != B_OK)
		return status;
	sorvexfs_cookie_detach_locked(dir, (struct fs_cookie *)cookie);
	release_lock(&dir->lock);
	return B_OK;
}

int32 sorvexfs_free_dircookie(void *ns, void *node, void *cookie)
{
	(void)ns, (void)node;
	sorvexfs_cookie_free((struct fs_cookie *)cookie);
	return B_OK;
}

int32 sorvexfs_rewinddir(void *ns, void *node, void *cookie)
{
	(void)ns, (void)node;
	((struct fs_cookie *)cookie)->position = 0;
	return B_OK;
}

bool sorvexfs_listing_call_ok(const void *cookie, const int32 *num, const struct dirent *buf,
	size_t bufsize)
{
	return cookie != NULL && num != NULL && buf != NULL && *num != 0 &&
		bufsize >= DIRENT_BUFFER_MIN;
}

struct fs_node *sorvexfs_child_at(struct fs_node *dir, struct fs_cookie *cookie, int32 index)
{
	struct fs_node *child = dir->children;
	int32 at = 0;
	// Any change of the children bumps the count, so a cursor that still
	// matches points at a node on the list, at the index it was left at.
	if (cookie->cursor_child != NULL && cookie->cursor_changes == dir->child_changes &&
		cookie->cursor_index <= index) {
		child = cookie->cursor_child;
		at = cookie->cursor_index;
	}
	for (; child != NULL && at < index; at++)
		child = child->sibling_next;
	if (child != NULL) {
		cookie->cursor_child = child;
		cookie->cursor_index = index;
		cookie->cursor_changes = dir->child_changes;
	}
	return child;
}

int32 sorvexfs_readdir(void *ns, void *node, void *cookie, int32 *num, struct dirent *buf,
	size_t bufsize)
{
	struct fs_vol *vol = (struct fs_vol *)ns;
	struct fs_node *dir = (struct fs_node *)node;
	struct fs_cookie *c = (struct fs_cookie *)cookie;
	if (dir == NULL || !sorvexfs_listing_call_ok(c, num, buf, bufsize))
		return B_BAD_VALUE;
	int32 status = acquire_lock(&dir->lock);
	if (status != B_OK)
		return status;

	int64 parent_id = vol->root_id, grandparent_id = vol->root_id;
	if (c->position < 2)
		status = sorvexfs_parent_ids(vol, dir, &parent_id, &grandparent_id);
	if (status == B_OK) {
		*num = 1;
		if (c->position == 0) {
			sorvexfs_fill_dirent(buf, vol, parent_id, grandparent_id, "..");
		} else if (c->position == 1) {
			sorvexfs_fill_dirent(buf, vol, dir->id, parent_id, ".");
		} else {
			struct fs_node *child = sorvexfs_child_at(dir, c, c->position - 2);
			if (child != NULL)
				sorvexfs_fill_dirent(buf, vol, child->id, dir->id, child->name);
			else
				*num = 0;
		}
		if (*num == 1)
			c->position++;
	}
	release_lock(&dir->lock);
	return status;
}
