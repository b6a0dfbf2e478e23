// The few things tests must do inside the volume that no host call can: make a
// file the way the system itself makes one (unique naming), mark a node as
// built-in to inject a refusal, start a recursive removal, read the live node
// count, name the volume lock and raise the node limit. Compiled apart from
// gtest, since it sees the host records.
#pragma once

#include "host/types.h"

// Creates name in the folder dir with the creation routine the system uses for
// its own files and folders; the id of the node made (or found) goes to *id.
int32 probe_create(int32 volume_id, int64 dir, const char *name, bool is_dir, bool make_unique,
	int64 *id);
int32 probe_mark_builtin(int32 volume_id, int64 id);
int32 probe_unlink_recursive(int32 volume_id, int64 id);
int32 probe_node_count(int32 volume_id);
// The volume lock, for failing its next taking (emul/sync.h).
const struct lock *probe_volume_lock(int32 volume_id);
// Gives the volume a node pool of that capacity in place of its own, keeping
// the identifiers its nodes hold, so a test can make more nodes than a volume
// ever holds. Call it while nothing else runs on the volume.
int32 probe_raise_node_limit(int32 volume_id, uint32 capacity);
