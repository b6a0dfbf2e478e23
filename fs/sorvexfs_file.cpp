// File contents and status: file cookies, reading the one file with contents
// (the README, constant from its creation on, so read takes no lock), node and
// volume status, and the refusal of every write. The node's lock guards its
// cookies list and the copy of its status record.
#include <string.h>

#include "fs/sorvexfs.h"
#include "fs/sorvexfs_cookie.h"

#define VOLUME_FLAGS (B_FS_IS_PERSISTENT | B_FS_HAS_MIME | B_FS_HAS_ATTR | B_FS_HAS_QUERY)
#define VOLUME_NAME "Sorvex"
#define FILE_SYSTEM_NAME "sorvexfs"

int32 sorvexfs_open(void *ns, void *node, int32 omode, void **cookie)
{
	(void)ns;
	return sorvexfs_cookie_open((struct fs_node *)node, omode, S_IFREG, cookie);
}

// Taking a cookie off its node's list is the same for files as for folders.
int32 sorvexfs_close(void *ns, void *node, void *cookie)
{
	if (ns == NULL || node == NULL || cookie == NULL)
		return B_BAD_VALUE;
	return sorvexfs_closedir(ns, node, cookie);
}

// The host closes first, so the cookie is normally off the list already and
// the list's answer for a missing element is handed back.
int32 sorvexfs_free_cookie(void *ns, void *node, void *cookie)
{
	(void)ns;
	struct fs_node *file = (struct fs_node *)node;
	struct fs_cookie *c = (struct fs_cookie *)cookie;
	if (file == NULL || c == NULL)
		return B_BAD_VALUE;
	int32 status = acquire_lock(&file->lock);
	if (status != B_OK)
		return status;
	status = sorvexfs_cookie_detach_locked(file, c);
	release_lock(&file->lock);
	sorvexfs_cookie_free(c);
	return status;
}

int32 sorvexfs_read(void *ns, void *node, void *cookie, int64 pos, void *buf, size_t *len)
{
	(void)ns, (void)cookie;
	const struct fs_node *file = (const struct fs_node *)node;
	if (file == NULL || buf == NULL || len == NULL)
		return B_BAD_VALUE;
	int32 status = B_OK;
	if (file->content_size == 0 || file->content == NULL)
		status = ENOSYS;
	if (pos < 0 || pos > (int64)file->content_size)
		status = EFPOS;
	if (status != B_OK) {
		*len = 0;
		return status;
	}
	size_t left = file->content_size - (size_t)pos;
	size_t count = *len < left ? *len : left;
	memcpy(buf, file->content + pos, count);
	*len = count;
	return B_OK;
}

int32 sorvexfs_write(void *ns, void *node, void *cookie, int64 pos, const void *buf, size_t *len)
{
	(void)ns, (void)node, (void)cookie, (void)pos, (void)buf;
	if (len != NULL)
		*len = 0;
	return ENOSYS;
}

int32 sorvexfs_rstat(void *ns, void *node, struct stat *st)
{
	struct fs_vol *vol = (struct fs_vol *)ns;
	struct fs_node *n = (struct fs_node *)node;
	if (n == NULL || st == NULL)
		return B_BAD_VALUE;
	int32 status = acquire_lock(&n->lock);
	if (status != B_OK)
		return status;
	*st = n->stat;
	st->st_dev = vol->volume_id;
	st->st_ino = n->id;
	if (n->content_size != 0)
		st->st_size = n->content_size;
	release_lock(&n->lock);
	return B_OK;
}

int32 sorvexfs_wstat(void *ns, void *node, const struct stat *st, int32 mask)
{
	(void)ns, (void)node, (void)st, (void)mask;
	return ENOSYS;
}

// Writes the fields and the names with their NULs only: the rest of the name
// buffers stays as the caller had it. free_nodes reports the nodes in use.
int32 sorvexfs_rfsstat(void *ns, struct fs_info *info)
{
	struct fs_vol *vol = (struct fs_vol *)ns;
	if (info == NULL)
		return B_BAD_VALUE;
	info->dev = vol->volume_id;
	info->root = vol->root_id;
	info->flags = VOLUME_FLAGS;
	info->block_size = FS_BLOCK_SIZE;
	info->io_size = FS_BLOCK_SIZE;
	info->total_blocks = 0;
	info->free_blocks = 0;
	info->total_nodes = FS_POOL_CAPACITY;
	info->free_nodes = atomic_get(&vol->node_count);
	info->device_name[0] = '\0';
	memcpy(info->volume_name, VOLUME_NAME, sizeof(VOLUME_NAME));
	memcpy(info->fsh_name, FILE_SYSTEM_NAME, sizeof(FILE_SYSTEM_NAME));
	return B_OK;
}

int32 sorvexfs_wfsstat(void *ns, struct fs_info *info, int32 mask)
{
	(void)ns, (void)info, (void)mask;
	return ENOSYS;
}
