// Node references and the volume cookie, as a kernel-side caller holds them.
// Kept apart from emul/vfs.h, which needs the C++ library, so that code seeing
// the add-on's records (whose status names clash with <errno.h>) can use them.
#pragma once

#include "host/types.h"

int32 vfs_get(int32 volume_id, int64 id, void **node);
int32 vfs_put(int32 volume_id, int64 id);
void *vfs_volume_cookie(int32 volume_id);
