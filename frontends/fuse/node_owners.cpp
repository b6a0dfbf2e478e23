// Owners of other users' folders (rules in node_owners.h).
#include "frontends/fuse/node_owners.h"

// Keeps one record per node id from made until forget. The cap has no counter of its own: each
// call walks the table, so forgetting a mkdir folder frees its place at once.
bool node_owners::may_make(uid_t uid) const
{
	std::lock_guard<std::mutex> guard(mutex_);
	size_t made = 0;
	for (const auto &entry : owners_)
		if (entry.second.by_mkdir && entry.second.owner.uid == uid)
			made++;
	return made < made_folders_max;
}

void node_owners::made(int64 id, node_owner owner, bool by_mkdir)
{
	std::lock_guard<std::mutex> guard(mutex_);
	// Replaces any earlier record of the id, its by_mkdir flag included.
	owners_[id] = record{owner, by_mkdir};
}

bool node_owners::owner_of(int64 id, node_owner *owner) const
{
	std::lock_guard<std::mutex> guard(mutex_);
	auto found = owners_.find(id);
	if (found == owners_.end())
		return false;
	*owner = found->second.owner;
	return true;
}

void node_owners::forget(int64 id)
{
	std::lock_guard<std::mutex> guard(mutex_);
	owners_.erase(id);
}
