// The volume as a Linux file system: libfuse's low-level operations over the
// emulated host. FUSE inode numbers are node ids (the root's id 1 is
// FUSE_ROOT_ID); every lookup the kernel counts holds one vnode reference,
// given back on forget; every open directory or file holds one host handle.
// Change notifications of the volume reach the kernel's caches from a thread
// of this layer, never from inside a request.
#pragma once

#include <string>

#include "frontends/fuse/bookmark_contents.h"
#include "host/types.h"

struct fuse_lowlevel_ops;
struct fuse_session;
struct fuse_volume;
class folder_reclaimer;
class query_pool;

// Searches asked by path and refreshes asked by touch run on the pool, which
// must be stopped before the layer is deleted, through the reclaimer, which
// must outlive the layer.
// Bookmarks show contents in the given format. A mount shared with other users
// shows its root sticky (see to_linux_stat).
fuse_volume *fuse_volume_new(int32 volume_id, query_pool *pool, folder_reclaimer *reclaimer,
	bookmark_format bookmarks, bool shared);
// Whether anything besides the kernel's cached lookups holds the node: an open
// handle of this layer or a query.
bool fuse_volume_holds_open(fuse_volume *volume, int64 id);
// The FUSE protocol the kernel offered as the mount began, "MAJOR.MINOR"; empty
// before then.
std::string fuse_volume_kernel_protocol(fuse_volume *volume);
// The operations; the session's user data must be the fuse_volume.
const fuse_lowlevel_ops *fuse_volume_operations();
// Subscribes to the volume's notifications and starts passing them on.
void fuse_volume_start_notifier(fuse_volume *volume, fuse_session *session);
// Unsubscribes, drops what is still queued and waits for the thread. Must run
// while the session still answers requests (a kernel invalidation can wait for
// a request in flight), or after the kernel has ended the session. Idempotent.
void fuse_volume_stop_notifier(fuse_volume *volume);
// Refreshes the search folder in place and tells the kernel what changed, as
// touch on it does; a failure is also said on standard error. B_BAD_VALUE with
// its failure text for a node that is no search folder, and a failure text
// but nothing on standard error for an id no node has.
int32 fuse_volume_refresh(fuse_volume *volume, int64 folder, std::string *failure);
// Waits until the kernel has been told of the changes made so far. Not from the
// thread that answers the kernel.
void fuse_volume_wait_for_notices(fuse_volume *volume);
// Closes every handle and puts every reference the kernel did not give back,
// so that the volume can be unmounted; then frees the layer.
void fuse_volume_delete(fuse_volume *volume);
