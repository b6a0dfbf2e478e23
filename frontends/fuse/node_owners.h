// Who made what on a mount shared with other users (allow_other): a folder
// another user made, by mkdir or by asking a search by path that made it,
// belongs to that user, who may then remove it. Nodes not listed here belong
// to the mounting user. Other users' mkdir folders are capped per user, so no
// user fills the volume's fixed pool with folders the reclaimer never removes.
// Locks: mutex_ guards owners_; nothing is called while it is held.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <mutex>
#include <unordered_map>

#include "host/types.h"

struct node_owner {
	uid_t uid;
	gid_t gid;
};

class node_owners {
public:
	// mkdir folders each user but the mounting one may hold at once.
	static const size_t made_folders_max = 100;

	// Whether the user may make one more folder by mkdir.
	bool may_make(uid_t uid) const;
	// The folder was made for that user, by mkdir (counted) or by a search.
	void made(int64 id, node_owner owner, bool by_mkdir);
	// The node's owner; false for one of the mounting user's.
	bool owner_of(int64 id, node_owner *owner) const;
	// The node is gone.
	void forget(int64 id);

private:
	struct record {
		node_owner owner;
		bool by_mkdir;
	};

	mutable std::mutex mutex_;
	std::unordered_map<int64, record> owners_;
};
