// Search by path: a name "?WORDS" in the root of the mount is a symbolic link
// whose target is the search folder's name: reading the link runs the query
// for the words on the query pool, so every path through it searches. The
// search waits in readlink, not in the lookup, because the kernel holds the
// root's lock across a lookup and would hold up every other one meanwhile. The
// links exist only in this layer, never in the volume or in the root's
// listing; their inode numbers lie above every node id.
#pragma once

#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>

#include <map>
#include <mutex>
#include <string>
#include <sys/types.h>

#include "frontends/volume/volume_query.h"
#include "host/types.h"

class folder_reclaimer;
class node_owners;
class query_pool;

class search_links {
public:
	// A folder a search made for another user than uid is told to owners.
	search_links(int32 volume_id, uid_t uid, gid_t gid, query_pool *pool,
		folder_reclaimer *reclaimer, node_owners *owners);

	// True for a name of the root that asks for a search.
	static bool asks_search(fuse_ino_t parent, const char *name);
	// True for the inode number of a link of this layer.
	static bool owns(fuse_ino_t ino);

	// The link, or ENOENT for a name without words.
	void lookup(fuse_req_t req, const char *name);
	void getattr(fuse_req_t req, fuse_ino_t ino);
	// Answers from a thread of the pool: the search folder's name, or the errno
	// of the failed search (its reason goes to standard error, the mount's log),
	// or ENOENT for words the volume does not search for.
	void readlink(fuse_req_t req, fuse_ino_t ino);
	void forget(fuse_ino_t ino, uint64_t count);

private:
	struct link {
		std::string name;
		uint64_t lookups = 0;
	};

	void answer(fuse_req_t req, const std::string &name);
	void tell_owner(fuse_req_t req, const query_result &result);
	fuse_ino_t hold_link(const std::string &name);
	void fill_stat(fuse_ino_t ino, struct stat *st) const;
	bool name_of(fuse_ino_t ino, std::string *name);

	const int32 volume_id_;
	const uid_t uid_;
	const gid_t gid_;
	query_pool *const pool_;
	folder_reclaimer *const reclaimer_;
	node_owners *const owners_;

	std::mutex mutex_;  // guards links_, by_name_ and next_ino_
	std::map<fuse_ino_t, link> links_;
	std::map<std::string, fuse_ino_t> by_name_;
	fuse_ino_t next_ino_;
};
