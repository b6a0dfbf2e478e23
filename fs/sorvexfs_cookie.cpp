// Attaching open cookies to a node: allocation and linking happen under the
// node's lock, which guards its cookies list.
#include "fs/sorvexfs_cookie.h"

#include "support/lists2.h"

int32 sorvexfs_attach_cookie(struct fs_node *node, int32 open_mode, uint32 kind, void **cookie_out)
{
	if (node == NULL || cookie_out == NULL)
		return B_BAD_VALUE;
	int32 status = acquire_lock(&node->lock);
	if (status != B_OK)
		return status;
	struct fs_cookie *cookie = (struct fs_cookie *)kcalloc(1, sizeof(*cookie));
	if (cookie == NULL) {
		status = B_NO_MEMORY;
	} else {
		cookie->node = node;
		cookie->open_mode = open_mode;
		cookie->kind = kind;
		status = sll_insert_head(FS_COOKIE_LINK, &node->cookies, cookie);
		if (status == B_OK)
			*cookie_out = cookie;
		else
			kfree(cookie);
	}
	release_lock(&node->lock);
	return status;
}
