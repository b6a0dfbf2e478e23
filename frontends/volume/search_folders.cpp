// The search folders of a mount (see the header).
#include "frontends/volume/search_folders.h"

#include <algorithm>
#include <utility>

#include "emul/vfs.h"
#include "emul/vfs_references.h"
#include "frontends/volume/volume_query.h"
#include "host/status.h"

namespace {

// More folders than the volume can hold: past it, the records of folders that
// are gone are dropped.
const size_t records_max = 5000;

}  // namespace

// The leader and those who join hold this through a shared_ptr, so it outlives its entry in
// searches_, which end_search erases while joiners may still have to read the result. Its fields
// are read and written under mutex_.
struct search_folders::running_search {
	bool ended = false;
	int joiners = 0;
	query_result result;
};

search_folders::search_folders(int32 volume_id, held_check held)
	: volume_id_(volume_id), held_(std::move(held))
{
}

// The lock ends before in_root, which takes mutex_ itself and calls into the volume. When the
// folder is gone, forget drops its whole record, so other predicates that led to it find nothing
// either.
int64 search_folders::recent(const std::string &predicate)
{
	int64 folder = 0;
	{
		std::lock_guard<std::mutex> guard(mutex_);
		auto found = predicates_.find(predicate);
		if (found == predicates_.end())
			return 0;
		folder = found->second;
	}
	std::string name;
	if (in_root(folder, &name))
		return folder;
	forget(folder);
	return 0;
}

void search_folders::returned(const std::string &predicate, int64 folder, const std::string &name)
{
	{
		std::lock_guard<std::mutex> guard(mutex_);
		if (!name.empty()) {
			// A name means the query made this folder, so a record already under the id belongs to
			// a removed one. Dropping it first keeps the old use, dropped count, claim and
			// predicates from passing to the new folder.
			forget_locked(folder);
			folders_[folder].name = name;
		}
		auto known = predicates_.find(predicate);
		// A predicate is listed under one folder at a time: when "a" moves from folder 7 to folder
		// 9, it leaves the list of 7 before 9 gains it.
		if (known != predicates_.end() && known->second != folder) {
			std::vector<std::string> &old = folders_[known->second].predicates;
			old.erase(std::remove(old.begin(), old.end(), predicate), old.end());
		}
		predicates_[predicate] = folder;
		std::vector<std::string> &names = folders_[folder].predicates;
		if (std::find(names.begin(), names.end(), predicate) == names.end())
			names.push_back(predicate);
		if (folders_.size() <= records_max)
			return;
	}
	prune();
}

long search_folders::used(int64 folder, long dropped)
{
	std::lock_guard<std::mutex> guard(mutex_);
	folder_record &record = folders_[folder];
	// A reuse with nothing dropped takes over the stored count: a first use with 12 dropped
	// returns 12, a later one with 0 returns 12 again, and one with 3 replaces it.
	if (record.last_use != 0 && dropped == 0)
		dropped = record.dropped;
	// Incremented before it is stored, so the first stamp is 1 and 0 keeps meaning not counted
	// yet.
	record.last_use = ++next_use_;
	record.dropped = dropped;
	return dropped;
}

bool search_folders::counted(int64 folder)
{
	std::lock_guard<std::mutex> guard(mutex_);
	auto found = folders_.find(folder);
	return found != folders_.end() && found->second.last_use != 0;
}

// Sorts (last use, id) pairs, oldest stamp first. The list is a snapshot: a folder in it may be
// used, claimed or forgotten before the caller gets to it, so a remover still has to claim it.
std::vector<int64> search_folders::least_recently_used()
{
	std::vector<std::pair<uint64_t, int64>> uses;
	{
		std::lock_guard<std::mutex> guard(mutex_);
		for (const auto &folder : folders_)
			if (folder.second.last_use != 0 && !folder.second.claimed)
				uses.emplace_back(folder.second.last_use, folder.first);
	}
	std::sort(uses.begin(), uses.end());
	std::vector<int64> folders;
	for (const auto &use : uses)
		folders.push_back(use.second);
	return folders;
}

bool search_folders::held(int64 id) const
{
	return held_ && held_(id);
}

void search_folders::forget(int64 folder)
{
	std::lock_guard<std::mutex> guard(mutex_);
	forget_locked(folder);
}

// The test and the mark happen under one lock, so of two removers after the same folder just one
// gets true.
bool search_folders::claim(int64 folder)
{
	std::lock_guard<std::mutex> guard(mutex_);
	auto found = folders_.find(folder);
	if (found == folders_.end() || found->second.claimed)
		return false;
	found->second.claimed = true;
	return true;
}

void search_folders::unclaim(int64 folder)
{
	std::lock_guard<std::mutex> guard(mutex_);
	auto found = folders_.find(folder);
	if (found != folders_.end())
		found->second.claimed = false;
}

void search_folders::forget_claimed(int64 folder)
{
	std::lock_guard<std::mutex> guard(mutex_);
	auto found = folders_.find(folder);
	// If returned started a new record under this id after the claim, that record is unclaimed and
	// stays.
	if (found != folders_.end() && found->second.claimed)
		forget_locked(folder);
}

std::string search_folders::name_of(int64 folder)
{
	std::lock_guard<std::mutex> guard(mutex_);
	auto found = folders_.find(folder);
	return found != folders_.end() ? found->second.name : std::string();
}

bool search_folders::in_root(int64 folder, std::string *name)
{
	int64 root = vfs_root_id(volume_id_);
	std::string known;
	{
		// A folder without a record was forgotten, found gone: its id may
		// since name a new folder, which is not the one asked about.
		std::lock_guard<std::mutex> guard(mutex_);
		auto found = folders_.find(folder);
		if (found == folders_.end())
			return false;
		known = found->second.name;
	}
	// An empty name is not known: the folder is found in the listing.
	if (known.empty()) {
		if (volume_entry_name(volume_id_, root, folder, name) != B_OK)
			return false;
		// The lock was free during the listing, so the record is looked up again; if it was
		// forgotten meanwhile, the name is not stored and no record is created for it.
		std::lock_guard<std::mutex> guard(mutex_);
		auto found = folders_.find(folder);
		if (found != folders_.end())
			found->second.name = *name;
		return true;
	}
	int64 id = 0;
	if (volume_child_id(volume_id_, root, known, &id) != B_OK)
		return false;
	*name = known;
	// The name may by now belong to another folder, so only a matching id counts. The caller's
	// name is set even when this is false.
	return id == folder;
}

void search_folders::forget_locked(int64 folder)
{
	auto found = folders_.find(folder);
	if (found == folders_.end())
		return;
	for (const std::string &predicate : found->second.predicates) {
		auto known = predicates_.find(predicate);
		// The predicate may lead to another folder by now; that newer entry must stay.
		if (known != predicates_.end() && known->second == folder)
			predicates_.erase(known);
	}
	folders_.erase(found);
}

// Copies the ids first, because in_root and forget each lock mutex_ and forget erases from the map
// that would be walked.
void search_folders::prune()
{
	std::vector<int64> known;
	{
		std::lock_guard<std::mutex> guard(mutex_);
		for (const auto &folder : folders_)
			known.push_back(folder.first);
	}
	std::string name;
	for (int64 folder : known)
		if (!in_root(folder, &name))
			forget(folder);
}

long search_folders::dropped_of(int64 folder)
{
	std::lock_guard<std::mutex> guard(mutex_);
	auto found = folders_.find(folder);
	return found != folders_.end() ? found->second.dropped : 0;
}

std::shared_ptr<search_folders::running_search> search_folders::join_search(const std::string
										    &predicate,
	bool *leads)
{
	std::lock_guard<std::mutex> guard(mutex_);
	// Looking up the predicate creates an empty slot when no search runs, and that null makes the
	// caller the leader. The slot is filled before the lock is released, so the next asker joins.
	std::shared_ptr<running_search> &running = searches_[predicate];
	*leads = running == nullptr;
	if (*leads)
		running = std::make_shared<running_search>();
	else
		running->joiners++;
	return running;
}

void search_folders::end_search(const std::string &predicate,
	const std::shared_ptr<running_search> &search, const query_result &result)
{
	{
		std::lock_guard<std::mutex> guard(mutex_);
		search->ended = true;
		search->result = result;
		search->result.hits.clear();
		// From here a new asker starts a search of its own; those who joined keep their pointer
		// and read the result from it.
		searches_.erase(predicate);
	}
	searches_ended_.notify_all();
}

query_result search_folders::wait_for_search(const std::shared_ptr<running_search> &search)
{
	std::unique_lock<std::mutex> guard(mutex_);
	// All searches share one condition variable, so a wake may be for another one; checking ended
	// also returns at once when the search finished before the wait began.
	searches_ended_.wait(guard, [&search] { return search->ended; });
	return search->result;
}

bool search_folders::joined(const std::shared_ptr<running_search> &search)
{
	std::lock_guard<std::mutex> guard(mutex_);
	return search->joiners > 0;
}
