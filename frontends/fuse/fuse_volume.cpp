// libfuse low-level operations over the emulated host (emul/vfs.h).
// Locks: nodes_mutex guards the kernel's lookup counts and the last name each
// node was looked up by; status_mutex guards the set of nodes whose status the
// kernel was sent since it was last told of a change (taken under the volume's
// locks, so it is taken last and nothing is called while it is held);
// handles_mutex guards the set of open handles; each directory handle's mutex
// guards its copy of the listing. None is held across a call into the volume,
// except a directory handle's own mutex while that listing is read. The
// volume's change notifications reach the kernel through the notifier
// (fuse_notifier.h).
//
// Refresh: touch on a search folder (a change of its times alone) searches its
// words again and updates it in place; the kernel is told what changed through
// the notifier, and a failure is the request's errno with the reason on the
// mount's standard error. A touch on a folder is answered from the query pool,
// as a search by path is, so the thread that answers the kernel never waits on
// a server.
//
// Refusals: the volume answers ENOSYS to every write it does not serve. Writes
// of contents, status or names (write, truncate, chmod, touch, creating files,
// rename, links) become EROFS, as on a read-only medium; attribute writes become
// ENOTSUP, which copying tools take as "this file system keeps no such
// attributes". Reading past the contents is end of file. Reading an attribute
// outside the user namespace is ENOTSUP as well, as Linux file systems answer
// for a namespace they do not keep: ls -l then stops asking every file for its
// ACL and security label, each a round trip through the kernel.
//
// Names: the kernel sees and gives Linux names (linux_names.h); each is turned
// into the volume's name before it reaches the volume, and a listing shows the
// Linux name of every entry. A lookup remembers the Linux name.
//
// Bookmarks show contents of the mount's own making (bookmark_contents.h) in
// place of the volume's empty file: their size is that of those contents, and
// an open reads the contents made when it opened. A bookmark of a file of this
// machine may show as a symbolic link to it instead (format auto).
#define FUSE_USE_VERSION 312
#include "frontends/fuse/fuse_volume.h"

#include <fuse_lowlevel.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <unistd.h>
#include <vector>

#include "emul/host_errno.h"
#include "emul/vfs.h"
#include "frontends/fuse/bookmark_contents.h"
#include "frontends/fuse/fuse_notifier.h"
#include "frontends/fuse/linux_names.h"
#include "frontends/fuse/node_owners.h"
#include "frontends/volume/status_words.h"
#include "frontends/volume/user_messages.h"
#include "frontends/fuse/search_links.h"
#include "frontends/volume/query_pool.h"
#include "frontends/volume/volume_query.h"
#include "host/kernel.h"
#include "host/open_flags.h"
#include "host/status.h"
#include "text/printed_text.h"

namespace {

// Every change of the volume is announced and passed on to the kernel, so the
// kernel may keep what it was told for long.
const double cache_timeout_seconds = 60.0;
// The volume refuses names of 70 characters or more.
const unsigned long volume_name_max = 69;
const char user_prefix[] = "user.";
const size_t user_prefix_length = sizeof(user_prefix) - 1;
// Bookmarks also show their URL where desktop tools look for a download's
// origin, and their excerpt where file managers look for a file's comment.
struct xattr_alias {
	const char *alias;  // after "user."
	const char *attr;  // the volume's name
};
const xattr_alias xattr_aliases[] = {
	{"xdg.origin.url", "META:url"},
	{"xdg.comment", "SORVEX:excerpt"},
};

struct known_node {
	uint64_t lookups = 0;
	int64 parent = 0;
	std::string name;
};

struct open_node {
	explicit open_node(bool is_directory) : directory(is_directory) {}
	const bool directory;
	vfs_handle handle;
	bookmark_state bookmark = bookmark_state::not_a_bookmark;
	std::string contents;  // what a bookmark shows, made at open
	std::mutex mutex;  // guards the listing below
	// The folder's entries as read when the kernel last asked from the start;
	// the kernel's offset of entry i is i + 1.
	std::vector<vfs_entry> listing;
	bool listed = false;
};

}  // namespace

struct fuse_volume {
	int32 id;
	uid_t uid;
	gid_t gid;
	bookmark_format bookmarks;
	bool shared = false;  // other users may use the mount (allow_other)

	std::mutex nodes_mutex;
	std::unordered_map<int64, known_node> nodes;

	std::mutex status_mutex;
	std::unordered_set<int64> status_sent;

	std::mutex handles_mutex;
	std::unordered_set<open_node *> handles;

	query_pool *const pool;  // runs refreshes
	fuse_session *session = nullptr;  // set before the notifier starts
	// The FUSE protocol the kernel offered at init; 0 until then.
	std::atomic<unsigned> kernel_major{0}, kernel_minor{0};
	fuse_notifier notifier;
	node_owners owners;  // of other users' folders, when shared
	search_links links;

	fuse_volume(int32 volume_id, query_pool *pool, folder_reclaimer *reclaimer,
		bookmark_format bookmark_contents);
	bool looked_up_name(int64 parent, int64 id, std::string *name);
	// Recorded before the status is read, so that the notifier passes on every
	// change the status may miss.
	void sending_status(int64 id);
	bool take_sent_status(int64 id);
	void forget_status(int64 id);
};

namespace {

fuse_volume *volume_of(fuse_req_t req)
{
	return static_cast<fuse_volume *>(fuse_req_userdata(req));
}

open_node *node_of(const fuse_file_info *fi)
{
	return reinterpret_cast<open_node *>(fi->fh);
}

void reply_status(fuse_req_t req, int32 status)
{
	fuse_reply_err(req, errno_from_host_status(status));
}

blkcnt_t blocks_of(off_t size)
{
	return (size + 511) / 512;
}

// The volume's owner (user 0 on the host) is the user who mounted it here; the
// volume enforces no permissions, so its modes are shown as they are. Shared,
// the kernel checks them, and the root every user may write to is sticky, as
// /tmp is: no other user removes the owner's folders, an empty one included,
// and a folder another user made is theirs (node_owners.h).
void to_linux_stat(const fuse_volume &volume, int64 id, const vfs_stat &in, struct stat *out)
{
	std::memset(out, 0, sizeof(*out));
	out->st_ino = (ino_t)id;
	out->st_mode = in.mode;
	if (volume.shared && id == (int64)FUSE_ROOT_ID)
		out->st_mode |= S_ISVTX;
	out->st_nlink = (nlink_t)in.nlink;
	node_owner owner{volume.uid, volume.gid};
	volume.owners.owner_of(id, &owner);
	out->st_uid = owner.uid;
	out->st_gid = owner.gid;
	out->st_size = in.size;
	out->st_blksize = in.blksize;
	out->st_blocks = blocks_of(in.size);
	out->st_atime = in.atime;
	out->st_mtime = in.mtime;
	out->st_ctime = in.ctime;
}

// A bookmark's size is that of the contents the mount shows, or it is a link
// whose size is that of its target; the status of one the volume is still
// filling is not to be kept, as its size is yet to come.
void show_bookmark_size(const fuse_volume &volume, int64 id, struct stat *out, double *timeout)
{
	std::string contents;
	switch (volume_bookmark_contents(volume.id, id, volume.bookmarks, &contents)) {
	case bookmark_state::link:
		out->st_mode = S_IFLNK | 0777;
		out->st_size = (off_t)contents.size();
		out->st_blocks = 0;
		break;
	case bookmark_state::ready:
		out->st_size = (off_t)contents.size();
		out->st_blocks = blocks_of(out->st_size);
		break;
	case bookmark_state::filling: *timeout = 0; break;
	case bookmark_state::not_a_bookmark: break;
	}
}

// The node's status and how long the kernel may keep it.
int32 stat_node(const fuse_volume &volume, int64 id, struct stat *out, double *timeout)
{
	vfs_stat st;
	int32 status = vfs_stat_node(volume.id, id, &st);
	if (status != B_OK)
		return status;
	to_linux_stat(volume, id, st, out);
	*timeout = cache_timeout_seconds;
	if (S_ISREG(out->st_mode))
		show_bookmark_size(volume, id, out, timeout);
	return B_OK;
}

void remember_lookup(fuse_volume &volume, int64 id, int64 parent, const char *name)
{
	std::lock_guard<std::mutex> guard(volume.nodes_mutex);
	known_node &node = volume.nodes[id];
	node.lookups++;
	node.parent = parent;
	node.name = name;
}

void forget_lookups(fuse_volume &volume, int64 id, uint64_t count)
{
	if (search_links::owns((fuse_ino_t)id))
		return volume.links.forget((fuse_ino_t)id, count);
	uint64_t puts;
	{
		std::lock_guard<std::mutex> guard(volume.nodes_mutex);
		auto it = volume.nodes.find(id);
		if (it == volume.nodes.end())
			return;
		puts = std::min(count, it->second.lookups);
		it->second.lookups -= puts;
		if (it->second.lookups == 0) {
			volume.nodes.erase(it);
			volume.forget_status(id);
		}
	}
	for (uint64_t i = 0; i < puts; i++)
		vfs_put(volume.id, id);
}

// The entry of dir the volume names name, with a reference taken. The volume's
// walk reads "." and ".." as the folder and its parent, so an entry of those
// names is found in the listing.
int32 lookup_entry(const fuse_volume &volume, int64 dir, const std::string &name, int64 *id)
{
	if (name != "." && name != "..")
		return vfs_lookup(volume.id, dir, name.c_str(), id);
	int32 status = volume_child_id(volume.id, dir, name, id);
	void *node = nullptr;
	return status == B_OK ? vfs_get(volume.id, *id, &node) : status;
}

// The Linux name of an entry of a folder: the stand-in rule (linux_names.h),
// and a bookmark's suffix for the format after it.
std::string shown_name(const fuse_volume &volume, int64 id, const std::string &volume_name)
{
	std::string name = linux_name_of(volume_name);
	const char *suffix = bookmark_name_suffix(volume.bookmarks);
	if (*suffix != '\0' && volume_is_bookmark(volume.id, id))
		name += suffix;
	return name;
}

bool child_is_bookmark(const fuse_volume &volume, int64 dir, const std::string &volume_name)
{
	int64 id = 0;
	return volume_child_id(volume.id, dir, volume_name, &id) == B_OK &&
		volume_is_bookmark(volume.id, id);
}

// The volume's name of the entry of dir that a Linux name stands for, the
// inverse of shown_name: a bookmark answers only to its name with the suffix,
// anything else only to its name without. False when the name stands for none.
bool volume_name_in(const fuse_volume &volume, int64 dir, const std::string &name,
	std::string *volume_name)
{
	if (!volume_name_of(name, volume_name))
		return false;
	std::string suffix = bookmark_name_suffix(volume.bookmarks), bookmark;
	if (suffix.empty())
		return true;
	size_t stem = name.size() - std::min(name.size(), suffix.size());
	if (name.compare(stem, std::string::npos, suffix) == 0 &&
		volume_name_of(name.substr(0, stem), &bookmark) &&
		child_is_bookmark(volume, dir, bookmark)) {
		*volume_name = bookmark;
		return true;
	}
	return !child_is_bookmark(volume, dir, *volume_name);
}

// Resolves the entry and hands the kernel the reference the lookup took, under
// its Linux name; lookup, mkdir and mknod all answer this way.
void reply_entry_named(fuse_req_t req, fuse_ino_t parent, const char *name,
	const std::string &volume_name)
{
	fuse_volume &volume = *volume_of(req);
	int64 id = 0;
	int32 status = lookup_entry(volume, (int64)parent, volume_name, &id);
	if (status != B_OK)
		return reply_status(req, status);
	// Remembered before the status is read, so that the notifier passes on every
	// change the status may miss.
	remember_lookup(volume, id, (int64)parent, name);
	volume.sending_status(id);
	fuse_entry_param entry;
	std::memset(&entry, 0, sizeof(entry));
	double timeout = 0;
	status = stat_node(volume, id, &entry.attr, &timeout);
	if (status != B_OK) {
		forget_lookups(volume, id, 1);
		return reply_status(req, status);
	}
	entry.ino = (fuse_ino_t)id;
	entry.attr_timeout = timeout;
	entry.entry_timeout = timeout;
	if (fuse_reply_entry(req, &entry) != 0)
		forget_lookups(volume, id, 1);  // the kernel did not take it
}

// The kernel is to truncate through setattr, which the volume answers, and not
// through an open flag the volume's open does not read.
void op_init(void *userdata, fuse_conn_info *conn)
{
	conn->want &= ~FUSE_CAP_ATOMIC_O_TRUNC;
	fuse_volume *volume = static_cast<fuse_volume *>(userdata);
	volume->kernel_minor = conn->proto_minor;
	volume->kernel_major = conn->proto_major;
}

void op_lookup(fuse_req_t req, fuse_ino_t parent, const char *name)
{
	if (search_links::asks_search(parent, name))
		return volume_of(req)->links.lookup(req, name);
	std::string volume_name;
	if (!volume_name_in(*volume_of(req), (int64)parent, name, &volume_name))
		return (void)fuse_reply_err(req, ENOENT);
	reply_entry_named(req, parent, name, volume_name);
}

void op_forget(fuse_req_t req, fuse_ino_t ino, uint64_t nlookup)
{
	forget_lookups(*volume_of(req), (int64)ino, nlookup);
	fuse_reply_none(req);
}

void op_forget_multi(fuse_req_t req, size_t count, fuse_forget_data *forgets)
{
	for (size_t i = 0; i < count; i++)
		forget_lookups(*volume_of(req), (int64)forgets[i].ino, forgets[i].nlookup);
	fuse_reply_none(req);
}

// Answers with the node's status as the volume states it now.
void reply_attr(fuse_volume &volume, fuse_req_t req, fuse_ino_t ino)
{
	struct stat st;
	double timeout = 0;
	volume.sending_status((int64)ino);
	int32 status = stat_node(volume, (int64)ino, &st, &timeout);
	if (status != B_OK)
		return reply_status(req, status);
	fuse_reply_attr(req, &st, timeout);
}

void op_getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info *)
{
	if (search_links::owns(ino))
		return volume_of(req)->links.getattr(req, ino);
	reply_attr(*volume_of(req), req, ino);
}

struct stat_mask_bit {
	int fuse_bit;
	int32 host_bit;
};

// The host's stat mask bits for the fields a change of status asks for.
const stat_mask_bit stat_mask_bits[] = {
	{FUSE_SET_ATTR_MODE, 0x01},
	{FUSE_SET_ATTR_UID, 0x02},
	{FUSE_SET_ATTR_GID, 0x04},
	{FUSE_SET_ATTR_SIZE, 0x08},
	{FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_ATIME_NOW, 0x10},
	{FUSE_SET_ATTR_MTIME | FUSE_SET_ATTR_MTIME_NOW, 0x20},
	{FUSE_SET_ATTR_CTIME, 0x80},
};

const int time_bits = FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_ATIME_NOW | FUSE_SET_ATTR_MTIME |
	FUSE_SET_ATTR_MTIME_NOW | FUSE_SET_ATTR_CTIME;

// Refreshes the folder, saying why on standard error when that fails; says
// nothing when it is no search folder.
refresh_result refresh_folder(fuse_volume &volume, int64 folder)
{
	refresh_result result = volume.notifier.refresh(folder);
	if (result.status != B_OK && result.search_folder) {
		std::string name, shown = "a search folder";
		if (volume_entry_name(volume.id, vfs_root_id(volume.id), folder, &name) == B_OK)
			shown = printable_text(linux_name_of(name));
		say(message_level::error,
			"refresh of " + shown + " failed: " + printable_text(result.failure));
	}
	return result;
}

// The change of status as the volume takes it, answered with the status after.
void write_status(fuse_volume &volume, fuse_req_t req, fuse_ino_t ino, const struct stat &attr,
	int to_set)
{
	vfs_stat st = {0, (int64)ino, attr.st_mode, (int32)attr.st_nlink, attr.st_uid, attr.st_gid,
		attr.st_size, (uint32)attr.st_blksize, (int32)attr.st_atime, (int32)attr.st_mtime,
		(int32)attr.st_ctime, 0};
	int32 mask = 0;
	for (const stat_mask_bit &bit : stat_mask_bits)
		if ((to_set & bit.fuse_bit) != 0)
			mask |= bit.host_bit;
	int32 status = vfs_write_stat(volume.id, (int64)ino, st, mask);
	if (status != B_OK)
		return (void)fuse_reply_err(req, errno_from_refused_write(status, EROFS));
	reply_attr(volume, req, ino);
}

// A change of a folder's times: a refresh of a search folder, the change
// itself for any other.
void refresh_or_write(fuse_volume &volume, fuse_req_t req, fuse_ino_t ino, const struct stat &attr,
	int to_set)
{
	refresh_result refreshed = refresh_folder(volume, (int64)ino);
	if (!refreshed.search_folder)
		return write_status(volume, req, ino, attr, to_set);
	if (refreshed.status != B_OK)
		return reply_status(req, refreshed.status);
	reply_attr(volume, req, ino);
}

// Only a folder may be a search folder.
bool is_folder(const fuse_volume &volume, fuse_ino_t ino)
{
	vfs_stat st;
	return vfs_stat_node(volume.id, (int64)ino, &st) == B_OK && S_ISDIR(st.mode);
}

void op_setattr(fuse_req_t req, fuse_ino_t ino, struct stat *attr, int to_set, fuse_file_info *)
{
	fuse_volume &volume = *volume_of(req);
	bool times_only = (to_set & time_bits) != 0 && (to_set & ~time_bits) == 0;
	if (!times_only || !is_folder(volume, ino))
		return write_status(volume, req, ino, *attr, to_set);
	const struct stat times = *attr;  // the kernel's copy lasts only for the call
	if (!volume.pool->submit([&volume, req, ino, times, to_set] {
		    refresh_or_write(volume, req, ino, times, to_set);
	    }))
		fuse_reply_err(req, ESHUTDOWN);
}

void op_access(fuse_req_t req, fuse_ino_t ino, int mask)
{
	reply_status(req, vfs_access(volume_of(req)->id, (int64)ino, mask));
}

// The user a request of another user than the mounting one comes from.
bool other_user(const fuse_volume &volume, fuse_req_t req, node_owner *owner)
{
	const fuse_ctx *caller = fuse_req_ctx(req);
	*owner = node_owner{caller->uid, caller->gid};
	return volume.shared && caller->uid != volume.uid;
}

// A new name beginning with '%' must be a stand-in: it would be shown otherwise.
// Another user's folder is theirs, up to their cap.
void op_mkdir(fuse_req_t req, fuse_ino_t parent, const char *name, mode_t mode)
{
	fuse_volume &volume = *volume_of(req);
	std::string volume_name;
	if (!volume_name_of(name, &volume_name))
		return (void)fuse_reply_err(req, EINVAL);
	node_owner caller;
	bool other = other_user(volume, req, &caller);
	if (other && !volume.owners.may_make(caller.uid))
		return (void)fuse_reply_err(req, EDQUOT);
	int32 status =
		vfs_mkdir(volume.id, (int64)parent, volume_name.c_str(), (int32)(mode & 07777));
	if (status != B_OK)
		return reply_status(req, status);
	int64 made = 0;
	if (other && volume_child_id(volume.id, (int64)parent, volume_name, &made) == B_OK)
		volume.owners.made(made, caller, true);
	reply_entry_named(req, parent, name, volume_name);
}

// Files are made by the volume alone; the kernel asks through mknod when a
// program creates one.
void op_mknod(fuse_req_t req, fuse_ino_t parent, const char *name, mode_t mode, dev_t)
{
	std::string volume_name;
	if (!volume_name_of(name, &volume_name))
		return (void)fuse_reply_err(req, EINVAL);
	int32 status = vfs_create(volume_of(req)->id, (int64)parent, volume_name.c_str(),
		B_HOST_O_CREAT | B_HOST_O_EXCL, (int32)(mode & 07777));
	if (status != B_OK)
		return (void)fuse_reply_err(req, errno_from_refused_write(status, EROFS));
	reply_entry_named(req, parent, name, volume_name);
}

void op_unlink(fuse_req_t req, fuse_ino_t parent, const char *name)
{
	std::string volume_name;
	if (!volume_name_in(*volume_of(req), (int64)parent, name, &volume_name))
		return (void)fuse_reply_err(req, ENOENT);
	fuse_notifier::kernel_removal own((int64)parent);
	reply_status(req, vfs_unlink(volume_of(req)->id, (int64)parent, volume_name.c_str()));
}

void op_rmdir(fuse_req_t req, fuse_ino_t parent, const char *name)
{
	fuse_volume &volume = *volume_of(req);
	std::string volume_name;
	if (!volume_name_in(volume, (int64)parent, name, &volume_name))
		return (void)fuse_reply_err(req, ENOENT);
	int64 removed = 0;
	bool known = volume_child_id(volume.id, (int64)parent, volume_name, &removed) == B_OK;
	fuse_notifier::kernel_removal own((int64)parent);
	int32 status = vfs_rmdir(volume.id, (int64)parent, volume_name.c_str());
	if (status == B_OK && known)
		volume.owners.forget(removed);
	reply_status(req, status);
}

void op_rename(fuse_req_t req, fuse_ino_t parent, const char *name, fuse_ino_t newparent,
	const char *newname, unsigned int)
{
	std::string old_name, new_name;
	if (!volume_name_in(*volume_of(req), (int64)parent, name, &old_name) ||
		!volume_name_of(newname, &new_name))
		return (void)fuse_reply_err(req, ENOENT);
	int32 status = vfs_rename(volume_of(req)->id, (int64)parent, old_name.c_str(),
		(int64)newparent, new_name.c_str());
	fuse_reply_err(req, errno_from_refused_write(status, EROFS));
}

void op_symlink(fuse_req_t req, const char *link, fuse_ino_t parent, const char *name)
{
	std::string volume_name;
	if (!volume_name_of(name, &volume_name))
		return (void)fuse_reply_err(req, EINVAL);
	int32 status = vfs_symlink(volume_of(req)->id, (int64)parent, volume_name.c_str(), link);
	fuse_reply_err(req, errno_from_refused_write(status, EROFS));
}

// Search links and bookmarks of local files have a target; nothing else.
void op_readlink(fuse_req_t req, fuse_ino_t ino)
{
	fuse_volume &volume = *volume_of(req);
	if (search_links::owns(ino))
		return volume.links.readlink(req, ino);
	std::string target;
	if (volume_bookmark_contents(volume.id, (int64)ino, volume.bookmarks, &target) !=
		bookmark_state::link)
		return (void)fuse_reply_err(req, EINVAL);
	fuse_reply_readlink(req, target.c_str());
}

// The host has no hard links to ask the volume for.
void op_link(fuse_req_t req, fuse_ino_t, fuse_ino_t, const char *)
{
	fuse_reply_err(req, EROFS);
}

void keep_handle(fuse_volume &volume, open_node *node, fuse_file_info *fi)
{
	std::lock_guard<std::mutex> guard(volume.handles_mutex);
	volume.handles.insert(node);
	fi->fh = reinterpret_cast<uint64_t>(node);
}

// Takes the handle out of the set and closes it.
int32 close_handle(fuse_volume &volume, open_node *node)
{
	{
		std::lock_guard<std::mutex> guard(volume.handles_mutex);
		volume.handles.erase(node);
	}
	int32 status = node->directory ? vfs_closedir(volume.id, node->handle)
				       : vfs_close(volume.id, node->handle);
	delete node;
	return status;
}

void op_open(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi)
{
	fuse_volume &volume = *volume_of(req);
	auto *node = new open_node(false);
	int32 status = vfs_open(volume.id, (int64)ino, fi->flags & B_HOST_O_ACCMODE, &node->handle);
	if (status != B_OK) {
		delete node;
		return reply_status(req, status);
	}
	node->bookmark =
		volume_bookmark_contents(volume.id, (int64)ino, volume.bookmarks, &node->contents);
	// Contents never change once a bookmark has its URL.
	fi->keep_cache = node->bookmark != bookmark_state::filling;
	keep_handle(volume, node, fi);
	if (fuse_reply_open(req, fi) != 0)
		close_handle(volume, node);
}

// The part of a bookmark's contents at off; nothing past their end.
void reply_contents(fuse_req_t req, const std::string &contents, size_t size, off_t off)
{
	size_t from = std::min((size_t)off, contents.size());
	fuse_reply_buf(req, contents.data() + from, std::min(size, contents.size() - from));
}

void op_read(fuse_req_t req, fuse_ino_t, size_t size, off_t off, fuse_file_info *fi)
{
	const open_node &file = *node_of(fi);
	if (file.bookmark != bookmark_state::not_a_bookmark)
		return reply_contents(req, file.contents, size, off);
	std::vector<char> buffer(size);
	size_t length = size;
	int32 status = vfs_read(volume_of(req)->id, file.handle, off, buffer.data(), &length);
	// A node without contents, or a position past them: stat shows no more bytes.
	if (status == B_HOST_ENOSYS || status == B_HOST_EFPOS)
		length = 0;
	else if (status != B_OK)
		return reply_status(req, status);
	fuse_reply_buf(req, buffer.data(), length);
}

void op_write(fuse_req_t req, fuse_ino_t, const char *buf, size_t size, off_t off,
	fuse_file_info *fi)
{
	size_t length = size;
	int32 status = vfs_write(volume_of(req)->id, node_of(fi)->handle, off, buf, &length);
	if (status != B_OK)
		return (void)fuse_reply_err(req, errno_from_refused_write(status, EROFS));
	fuse_reply_write(req, length);
}

void op_release(fuse_req_t req, fuse_ino_t, fuse_file_info *fi)
{
	reply_status(req, close_handle(*volume_of(req), node_of(fi)));
}

void op_opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi)
{
	fuse_volume &volume = *volume_of(req);
	auto *node = new open_node(true);
	int32 status = vfs_opendir(volume.id, (int64)ino, &node->handle);
	if (status != B_OK) {
		delete node;
		return reply_status(req, status);
	}
	keep_handle(volume, node, fi);
	if (fuse_reply_open(req, fi) != 0)
		close_handle(volume, node);
}

// The volume counts a listing's positions from the head of the folder at each
// call, so a change between calls moves them. The kernel is given offsets into
// a copy of the listing taken when it asks from the start (an open, a rewind)
// instead: a change moves no other entry's offset, so no entry is skipped or
// given twice, and telldir's offsets stay good until the next rewind. A node
// made while the copy is read moves the rest by one and gives one entry again:
// the copy keeps each of the folder's nodes once (at the root, "." and ".."
// are both the root).
int32 read_whole_listing(const fuse_volume &volume, open_node &dir)
{
	dir.listing.clear();
	dir.listed = false;
	std::unordered_set<int64> copied;
	int32 status = vfs_rewinddir(volume.id, dir.handle);
	while (status == B_OK) {
		vfs_entry entry;
		bool end = false;
		status = vfs_readdir(volume.id, dir.handle, &entry, &end);
		if (status != B_OK || end)
			break;
		if (!volume_entry_in_folder(entry, dir.handle.id) ||
			copied.insert(entry.ino).second)
			dir.listing.push_back(std::move(entry));
	}
	dir.listed = status == B_OK;
	return status;
}

// The entry's file type, a link for a bookmark the mount shows as one; false
// when its node is gone since the listing was read.
bool entry_type(const fuse_volume &volume, int64 id, mode_t *type)
{
	vfs_stat st;
	if (vfs_stat_node(volume.id, id, &st) != B_OK)
		return false;
	*type = st.mode & S_IFMT;
	std::string target;
	if (volume.bookmarks == bookmark_format::automatic && S_ISREG(st.mode) &&
		volume_bookmark_contents(volume.id, id, volume.bookmarks, &target) ==
			bookmark_state::link)
		*type = S_IFLNK;
	return true;
}

// Fills buffer from the listing's offset off on; the bytes used.
size_t fill_listing(fuse_req_t req, const fuse_volume &volume, open_node &dir, off_t off,
	std::vector<char> &buffer, int32 *status)
{
	std::lock_guard<std::mutex> guard(dir.mutex);
	*status = off == 0 || !dir.listed ? read_whole_listing(volume, dir) : B_OK;
	size_t used = 0;
	for (size_t at = (size_t)std::max<off_t>(off, 0);
		*status == B_OK && at < dir.listing.size(); at++) {
		const vfs_entry &entry = dir.listing[at];
		struct stat st;
		std::memset(&st, 0, sizeof(st));
		st.st_ino = (ino_t)entry.ino;
		if (!entry_type(volume, entry.ino, &st.st_mode))
			continue;
		std::string name = volume_entry_in_folder(entry, dir.handle.id)
			? shown_name(volume, entry.ino, entry.name)
			: entry.name;
		size_t needed = fuse_add_direntry(req, buffer.data() + used, buffer.size() - used,
			name.c_str(), &st, (off_t)at + 1);
		if (needed > buffer.size() - used)
			break;
		used += needed;
	}
	return used;
}

// Answers once the handle is let go: after the answer the kernel may release it.
void op_readdir(fuse_req_t req, fuse_ino_t, size_t size, off_t off, fuse_file_info *fi)
{
	std::vector<char> buffer(size);
	int32 status = B_OK;
	size_t used = fill_listing(req, *volume_of(req), *node_of(fi), off, buffer, &status);
	if (status != B_OK && used == 0)
		return reply_status(req, status);
	fuse_reply_buf(req, buffer.data(), used);
}

void op_releasedir(fuse_req_t req, fuse_ino_t, fuse_file_info *fi)
{
	reply_status(req, close_handle(*volume_of(req), node_of(fi)));
}

void op_statfs(fuse_req_t req, fuse_ino_t)
{
	vfs_fs_info info;
	int32 status = vfs_fs_stat(volume_of(req)->id, &info);
	if (status != B_OK)
		return reply_status(req, status);
	struct statvfs st;
	std::memset(&st, 0, sizeof(st));
	st.f_bsize = (unsigned long)info.block_size;
	st.f_frsize = (unsigned long)info.block_size;
	st.f_blocks = (fsblkcnt_t)info.total_blocks;
	st.f_bfree = (fsblkcnt_t)info.free_blocks;
	st.f_bavail = (fsblkcnt_t)info.free_blocks;
	st.f_files = (fsfilcnt_t)info.total_nodes;
	// The volume's free-node figure counts the nodes in use.
	int64 free_nodes = std::max<int64>(info.total_nodes - info.free_nodes, 0);
	st.f_ffree = (fsfilcnt_t)free_nodes;
	st.f_favail = (fsfilcnt_t)free_nodes;
	st.f_namemax = volume_name_max;
	fuse_reply_statfs(req, &st);
}

// The volume's name of a Linux attribute name; only the user namespace maps.
bool volume_attr_name(const char *name, std::string *attr)
{
	if (std::strncmp(name, user_prefix, user_prefix_length) != 0)
		return false;
	*attr = name + user_prefix_length;
	return true;
}

// Answers a size probe (size 0) with the length, else the bytes when they fit.
void reply_xattr_bytes(fuse_req_t req, size_t size, const std::string &bytes)
{
	if (size == 0)
		fuse_reply_xattr(req, bytes.size());
	else if (bytes.size() > size)
		fuse_reply_err(req, ERANGE);
	else
		fuse_reply_buf(req, bytes.data(), bytes.size());
}

int errno_from_attr_status(int32 status)
{
	return status == B_ENTRY_NOT_FOUND ? ENODATA : errno_from_host_status(status);
}

void op_getxattr(fuse_req_t req, fuse_ino_t ino, const char *name, size_t size)
{
	std::string attr;
	if (!volume_attr_name(name, &attr))
		return (void)fuse_reply_err(req, ENOTSUP);
	for (const xattr_alias &alias : xattr_aliases)
		if (attr == alias.alias)
			attr = alias.attr;
	uint32 type = 0;
	std::string value;
	int32 status = volume_read_attr_value(volume_of(req)->id, (int64)ino, attr, &type, &value);
	if (status != B_OK)
		return (void)fuse_reply_err(req, errno_from_attr_status(status));
	reply_xattr_bytes(req, size, value);
}

void op_listxattr(fuse_req_t req, fuse_ino_t ino, size_t size)
{
	std::vector<std::string> names;
	int32 status = volume_attr_names(volume_of(req)->id, (int64)ino, &names);
	if (status != B_OK)
		return reply_status(req, status);
	std::string list;
	for (const std::string &name : names) {
		// A name Linux cannot spell (search folders carry an empty one) is left out.
		if (name.empty())
			continue;
		list += user_prefix + name + '\0';
		for (const xattr_alias &alias : xattr_aliases)
			if (name == alias.attr)
				list += user_prefix + std::string(alias.alias) + '\0';
	}
	reply_xattr_bytes(req, size, list);
}

void op_setxattr(fuse_req_t req, fuse_ino_t ino, const char *name, const char *value, size_t size,
	int)
{
	std::string attr;
	if (!volume_attr_name(name, &attr))
		return (void)fuse_reply_err(req, ENOTSUP);
	size_t length = size;
	int32 status = vfs_write_attr(volume_of(req)->id, (int64)ino, attr.c_str(), B_RAW_TYPE,
		value, &length, 0);
	fuse_reply_err(req, errno_from_refused_write(status, ENOTSUP));
}

void op_removexattr(fuse_req_t req, fuse_ino_t ino, const char *name)
{
	std::string attr;
	if (!volume_attr_name(name, &attr))
		return (void)fuse_reply_err(req, ENOTSUP);
	int32 status = vfs_remove_attr(volume_of(req)->id, (int64)ino, attr.c_str());
	fuse_reply_err(req, errno_from_refused_write(status, ENOTSUP));
}

const fuse_lowlevel_ops operations = [] {
	fuse_lowlevel_ops ops;
	std::memset(&ops, 0, sizeof(ops));
	ops.init = op_init;
	ops.lookup = op_lookup;
	ops.forget = op_forget;
	ops.forget_multi = op_forget_multi;
	ops.getattr = op_getattr;
	ops.setattr = op_setattr;
	ops.readlink = op_readlink;
	ops.access = op_access;
	ops.mknod = op_mknod;
	ops.mkdir = op_mkdir;
	ops.unlink = op_unlink;
	ops.rmdir = op_rmdir;
	ops.symlink = op_symlink;
	ops.rename = op_rename;
	ops.link = op_link;
	ops.open = op_open;
	ops.read = op_read;
	ops.write = op_write;
	ops.release = op_release;
	ops.opendir = op_opendir;
	ops.readdir = op_readdir;
	ops.releasedir = op_releasedir;
	ops.statfs = op_statfs;
	ops.setxattr = op_setxattr;
	ops.getxattr = op_getxattr;
	ops.listxattr = op_listxattr;
	ops.removexattr = op_removexattr;
	return ops;
}();

}  // namespace

fuse_volume::fuse_volume(int32 volume_id, query_pool *pool, folder_reclaimer *reclaimer,
	bookmark_format bookmark_contents)
	: id(volume_id), uid(getuid()), gid(getgid()), bookmarks(bookmark_contents), pool(pool),
	  notifier(volume_id,
		  kernel_caches{[this](int64 parent, int64 node, std::string *name) {
					return looked_up_name(parent, node, name);
				},
			  [this](int64 node) { return take_sent_status(node); },
			  [this](int64 parent, int64 node, const std::string &name) {
				  fuse_lowlevel_notify_delete(session, (fuse_ino_t)parent,
					  (fuse_ino_t)node, name.c_str(), name.size());
			  },
			  [this](int64 node) {
				  fuse_lowlevel_notify_inval_inode(session, (fuse_ino_t)node, 0, 0);
			  }}),
	  links(volume_id, uid, gid, pool, reclaimer, &owners)
{
}

bool fuse_volume::looked_up_name(int64 parent, int64 node, std::string *name)
{
	std::lock_guard<std::mutex> guard(nodes_mutex);
	auto it = nodes.find(node);
	if (it == nodes.end() || it->second.parent != parent)
		return false;
	*name = it->second.name;
	return true;
}

void fuse_volume::sending_status(int64 node)
{
	std::lock_guard<std::mutex> guard(status_mutex);
	status_sent.insert(node);
}

bool fuse_volume::take_sent_status(int64 node)
{
	std::lock_guard<std::mutex> guard(status_mutex);
	return status_sent.erase(node) != 0;
}

// A node the kernel forgot holds no status there either.
void fuse_volume::forget_status(int64 node)
{
	std::lock_guard<std::mutex> guard(status_mutex);
	status_sent.erase(node);
}

fuse_volume *fuse_volume_new(int32 volume_id, query_pool *pool, folder_reclaimer *reclaimer,
	bookmark_format bookmarks, bool shared)
{
	fuse_volume *volume = new fuse_volume(volume_id, pool, reclaimer, bookmarks);
	volume->shared = shared;
	return volume;
}

std::string fuse_volume_kernel_protocol(fuse_volume *volume)
{
	unsigned major = volume->kernel_major, minor = volume->kernel_minor;
	return major == 0 ? "" : std::to_string(major) + "." + std::to_string(minor);
}

// A node the kernel looked up holds one reference per lookup; any other is an
// open handle's or a query's.
bool fuse_volume_holds_open(fuse_volume *volume, int64 id)
{
	std::lock_guard<std::mutex> guard(volume->nodes_mutex);
	auto known = volume->nodes.find(id);
	uint64_t lookups = known != volume->nodes.end() ? known->second.lookups : 0;
	return (uint64_t)vfs_reference_count(volume->id, id) > lookups;
}

const fuse_lowlevel_ops *fuse_volume_operations()
{
	return &operations;
}

void fuse_volume_start_notifier(fuse_volume *volume, fuse_session *session)
{
	volume->session = session;
	volume->notifier.start();
}

void fuse_volume_stop_notifier(fuse_volume *volume)
{
	volume->notifier.stop();
}

int32 fuse_volume_refresh(fuse_volume *volume, int64 folder, std::string *failure)
{
	refresh_result result = refresh_folder(*volume, folder);
	*failure = result.failure;
	return result.status;
}

void fuse_volume_wait_for_notices(fuse_volume *volume)
{
	volume->notifier.wait_until_told();
}

void fuse_volume_delete(fuse_volume *volume)
{
	fuse_volume_stop_notifier(volume);
	std::unordered_set<open_node *> handles;
	{
		std::lock_guard<std::mutex> guard(volume->handles_mutex);
		handles = volume->handles;
	}
	for (open_node *node : handles)
		close_handle(*volume, node);
	std::unordered_map<int64, known_node> nodes;
	{
		std::lock_guard<std::mutex> guard(volume->nodes_mutex);
		nodes.swap(volume->nodes);
	}
	for (const auto &entry : nodes)
		for (uint64_t i = 0; i < entry.second.lookups; i++)
			vfs_put(volume->id, entry.first);
	delete volume;
}
