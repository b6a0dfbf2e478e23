// Making, attaching, detaching and freeing open cookies. Allocation and linking
// of an open happen under the node's lock, which guards its cookies list.
#include "fs/sorvexfs_cookie.h"

#include "support/lists2.h"

// Zero-filling matters: position 0 starts a listing at its first entry, and a null cursor_child
// makes sorvexfs_child_at count from the folder's head.
struct fs_cookie *sorvexfs_cookie_make(int32 open_mode, uint32 kind)
{
	struct fs_cookie *cookie = (struct fs_cookie *)kcalloc(1, sizeof(*cookie));
	if (cookie == NULL)
		return NULL;
	cookie->open_mode = open_mode;
	cookie->kind = kind;
	return cookie;
}

// Touches no list, so the cookie must be detached first, or its node's list would keep a pointer
// to freed memory.
void sorvexfs_cookie_free(struct fs_cookie *cookie)
{
	kfree(cookie);
}

void sorvexfs_cookie_attach_locked(struct fs_node *node, struct fs_cookie *cookie)
{
	sll_insert_head(FS_COOKIE_LINK, &node->cookies, cookie);
	cookie->node = node;
}

// If the lock fails, the cookie is on no list and still the caller's to free.
int32 sorvexfs_cookie_attach(struct fs_node *node, struct fs_cookie *cookie)
{
	int32 status = acquire_lock(&node->lock);
	if (status != B_OK)
		return status;
	sorvexfs_cookie_attach_locked(node, cookie);
	release_lock(&node->lock);
	return B_OK;
}

// sorvexfs_free_cookie calls this again after a close, so a missing cookie is an expected answer.
int32 sorvexfs_cookie_detach_locked(struct fs_node *node, struct fs_cookie *cookie)
{
	return sll_remove(FS_COOKIE_LINK, &node->cookies, cookie);
}

int32 sorvexfs_cookie_open(struct fs_node *node, int32 open_mode, uint32 kind, void **cookie_out)
{
	if (node == NULL || cookie_out == NULL)
		return B_BAD_VALUE;
	int32 status = acquire_lock(&node->lock);
	if (status != B_OK)
		return status;
	struct fs_cookie *cookie = sorvexfs_cookie_make(open_mode, kind);
	if (cookie == NULL) {
		// Falls through to the release below, leaving *cookie_out unwritten.
		status = B_NO_MEMORY;
	} else {
		sorvexfs_cookie_attach_locked(node, cookie);
		*cookie_out = cookie;
	}
	release_lock(&node->lock);
	return status;
}
