// Open cookies: every open of a folder, file, attribute directory or query makes
// one, puts it at the head of its node's cookies list and keeps it there until
// the matching close takes it off; the host's free operation then frees it. The
// node's lock guards its cookies list: the _locked calls expect it held, the
// others take it themselves and hand back a failure to take it.
#pragma once

#include "fs/sorvexfs.h"

// A zero-filled cookie of the given kind, on no list yet, or null.
struct fs_cookie *sorvexfs_cookie_make(int32 open_mode, uint32 kind);
void sorvexfs_cookie_free(struct fs_cookie *cookie);

void sorvexfs_cookie_attach_locked(struct fs_node *node, struct fs_cookie *cookie);
int32 sorvexfs_cookie_attach(struct fs_node *node, struct fs_cookie *cookie);
// The list's answer: B_ENTRY_NOT_FOUND when the cookie was not on it,
// B_BAD_VALUE when the list is empty.
int32 sorvexfs_cookie_detach_locked(struct fs_node *node, struct fs_cookie *cookie);

// Open of a node: makes a cookie and attaches it under the node's lock, and
// hands it out through cookie_out.
int32 sorvexfs_cookie_open(struct fs_node *node, int32 open_mode, uint32 kind, void **cookie_out);
