// Open cookies of files and attribute directories: a new cookie goes to the head
// of its node's cookies list under the node's lock, and stays there until the
// matching close takes it off.
#pragma once

#include "fs/sorvexfs.h"

#define FS_COOKIE_LINK offsetof(struct fs_cookie, next)

// Makes a zero-filled cookie of the given kind for node, links it and hands it
// out through cookie_out.
int32 sorvexfs_attach_cookie(struct fs_node *node, int32 open_mode, uint32 kind, void **cookie_out);
