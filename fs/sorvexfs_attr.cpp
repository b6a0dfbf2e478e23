// Attributes of a node, read-only: its static table first, then its result
// slots, looked up by name or listed by index through an attribute-directory
// cookie. The node's lock guards its cookies and is held across every lookup
// and copy, since the result slots are filled under it; the static tables are
// constant. Writing, removing and renaming are refused without a lock.
#include <string.h>

#include "fs/sorvexfs.h"
#include "fs/sorvexfs_cookie.h"

// Entries of the static table before its terminator; none for a missing table.
static int32 static_count(const struct fs_node *node)
{
	int32 count = 0;
	if (node->static_attrs != NULL) {
		while (node->static_attrs[count].name != NULL)
			count++;
	}
	return count;
}

// Filled result slots: they come first, and a null name ends them early.
static int32 result_count(const struct fs_node *node)
{
	int32 count = 0;
	while (count < FS_RESULT_ATTR_SLOTS && node->result_attrs[count].name != NULL)
		count++;
	return count;
}

// The attribute at a listing position, across both sources; null past the end.
static const struct attr_def *attr_at(const struct fs_node *node, int32 position)
{
	int32 statics = static_count(node);
	if (position < statics)
		return &node->static_attrs[position];
	if (position - statics < result_count(node))
		return &node->result_attrs[position - statics];
	return NULL;
}

// The first attribute of that name, static ones first, so a static entry hides
// a result slot of the same name.
static const struct attr_def *attr_named(const struct fs_node *node, const char *name)
{
	int32 statics = static_count(node);
	for (int32 i = 0; i < statics; i++) {
		if (strcmp(node->static_attrs[i].name, name) == 0)
			return &node->static_attrs[i];
	}
	int32 results = result_count(node);
	for (int32 slot = 0; slot < results; slot++) {
		if (strcmp(node->result_attrs[slot].name, name) == 0)
			return &node->result_attrs[slot];
	}
	return NULL;
}

int32 sorvexfs_open_attrdir(void *ns, void *node, void **cookie)
{
	(void)ns;
	return sorvexfs_cookie_open((struct fs_node *)node, 0, S_ATTR_DIR, cookie);
}

int32 sorvexfs_close_attrdir(void *ns, void *node, void *cookie)
{
	return sorvexfs_closedir(ns, node, cookie);
}

int32 sorvexfs_free_attrdircookie(void *ns, void *node, void *cookie)
{
	return sorvexfs_free_dircookie(ns, node, cookie);
}

int32 sorvexfs_rewind_attrdir(void *ns, void *node, void *cookie)
{
	return sorvexfs_rewinddir(ns, node, cookie);
}

int32 sorvexfs_read_attrdir(void *ns, void *node, void *cookie, int32 *num, struct dirent *buf,
	size_t bufsize)
{
	struct fs_vol *vol = (struct fs_vol *)ns;
	struct fs_node *n = (struct fs_node *)node;
	struct fs_cookie *c = (struct fs_cookie *)cookie;
	if (n == NULL || !sorvexfs_listing_call_ok(c, num, buf, bufsize))
		return B_BAD_VALUE;
	int32 status = acquire_lock(&n->lock);
	if (status != B_OK)
		return status;
	const struct attr_def *attr = attr_at(n, c->position);
	if (attr == NULL) {
		*num = 0;
	} else {
		int64 parent_id;
		status = sorvexfs_parent_ids(vol, n, &parent_id, NULL);
		if (status == B_OK) {
			sorvexfs_fill_dirent(buf, vol, n->id, parent_id, attr->name);
			c->position++;
			*num = 1;
		}
	}
	release_lock(&n->lock);
	return status;
}

int32 sorvexfs_stat_attr(void *ns, void *node, const char *name, struct attr_info *info)
{
	(void)ns;
	struct fs_node *n = (struct fs_node *)node;
	if (n == NULL || name == NULL || info == NULL)
		return B_BAD_VALUE;
	int32 status = acquire_lock(&n->lock);
	if (status != B_OK)
		return status;
	const struct attr_def *attr = attr_named(n, name);
	status = B_ENTRY_NOT_FOUND;
	if (attr != NULL) {
		info->type = attr->type;
		info->size = attr->size;
		status = B_OK;
	}
	release_lock(&n->lock);
	return status;
}

// A wrong type and a position outside the value answer as an unknown name does.
int32 sorvexfs_read_attr(void *ns, void *node, const char *name, uint32 type, void *buf,
	size_t *len, int64 pos)
{
	(void)ns;
	struct fs_node *n = (struct fs_node *)node;
	if (n == NULL || name == NULL || buf == NULL || len == NULL || *len == 0)
		return B_BAD_VALUE;
	int32 status = acquire_lock(&n->lock);
	if (status != B_OK)
		return status;
	const struct attr_def *attr = attr_named(n, name);
	if (attr == NULL || attr->type != type || pos < 0 || pos >= (int64)attr->size) {
		*len = 0;
		status = B_ENTRY_NOT_FOUND;
	} else {
		size_t left = attr->size - (size_t)pos;
		size_t count = *len < left ? *len : left;
		memcpy(buf, (const char *)attr->value + pos, count);
		*len = count;
	}
	release_lock(&n->lock);
	return status;
}

int32 sorvexfs_write_attr(void *ns, void *node, const char *name, uint32 type, const void *buf,
	size_t *len, int64 pos)
{
	(void)ns, (void)node, (void)name, (void)type, (void)buf, (void)pos;
	if (len != NULL)
		*len = 0;
	return ENOSYS;
}

int32 sorvexfs_remove_attr(void *ns, void *node, const char *name)
{
	(void)ns, (void)node, (void)name;
	return ENOSYS;
}

int32 sorvexfs_rename_attr(void *ns, void *node, const char *oldname, const char *newname)
{
	(void)ns, (void)node, (void)oldname, (void)newname;
	return ENOSYS;
}
