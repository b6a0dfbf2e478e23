// Built-in content: the attribute table of each kind of node, the README text,
// and the creation of the root's three built-in entries at mount.
#include "fs/attrs.h"

#define BUILTIN_PERMISSIONS 0444

#define STRING_ATTR(name, type, text) {name, type, sizeof(text), text}

const struct attr_def root_folder_attrs[] = {
	STRING_ATTR("BEOS:TYPE", B_MIME_STRING_TYPE, "application/x-vnd.Be-directory"),
	{NULL, 0, 0, NULL},
};

const struct attr_def folders_attrs[] = {
	STRING_ATTR("BEOS:TYPE", B_MIME_STRING_TYPE, "application/x-vnd.Be-directory"),
	{NULL, 0, 0, NULL},
};

const struct attr_def bookmark_attrs[] = {
	STRING_ATTR("BEOS:TYPE", B_MIME_STRING_TYPE, "application/x-vnd.Be-bookmark"),
	{NULL, 0, 0, NULL},
};

const struct attr_def template_1_attrs[] = {
	STRING_ATTR("BEOS:TYPE", B_MIME_STRING_TYPE, "application/x-vnd.Be-queryTemplate"),
	{NULL, 0, 0, NULL},
};

const struct attr_def text_attrs[] = {
	STRING_ATTR("BEOS:TYPE", B_MIME_STRING_TYPE, "text/plain"),
	{NULL, 0, 0, NULL},
};

const struct attr_def mailto_me_bookmark_attrs[] = {
	STRING_ATTR("BEOS:TYPE", B_MIME_STRING_TYPE, "application/x-person"),
	{NULL, 0, 0, NULL},
};

const char readme_text[] = "README\n";
const uint32 readme_text_size = sizeof(readme_text) - 1;

// Creates one built-in file of the root and marks it so unlink refuses it.
static int32 publish_entry(struct fs_vol *vol, const char *name, const struct attr_def *attrs,
	struct fs_node **out)
{
	struct fs_node *node = NULL;
	int32 status = sorvexfs_create_gen(vol, vol->root, name, 0, BUILTIN_PERMISSIONS, NULL, &node,
		attrs, false, true);
	if (status != B_OK)
		return status;
	node->node_flags |= FS_NODE_BUILTIN;
	*out = node;
	return B_OK;
}

int32 sorvexfs_publish_static_entries(struct fs_vol *vol)
{
	if (vol == NULL || vol->root == NULL)
		return B_BAD_VALUE;
	struct fs_node *node;
	int32 status = publish_entry(vol, "Search Sorvex", template_1_attrs, &node);
	if (status != B_OK)
		return status;
	status = publish_entry(vol, "README", text_attrs, &node);
	if (status != B_OK)
		return status;
	node->content = readme_text;
	node->content_size = readme_text_size;
	return publish_entry(vol, "Author", mailto_me_bookmark_attrs, &node);
}
