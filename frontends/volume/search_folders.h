// The search folders of one mount, as the host side knows them: the folder
// each query last returned, when each folder was last used, the hits its
// search had no room for, and whether anything holds it. Every query records
// here the folder it returned; the reclaimer picks here what to remove. The
// volume itself stays the truth of which folders exist: a folder found gone
// from the root is forgotten. Each folder's name is kept as the volume told it
// when it was made, and looked up by that name: a listing of the root can miss
// an entry while other entries go.
// Identical questions asked at once share one search: the first asker leads
// it, the others wait for its end (searches_ended_) and then find its folder.
// Locks: mutex_ guards predicates_, folders_, next_use_ and searches_; it is
// never held across a call into the volume or the held check.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "frontends/volume/volume_query.h"
#include "host/types.h"

class search_folders {
public:
	// Whether something besides the kernel's cached lookups holds the node: an
	// open handle, a query.
	typedef std::function<bool(int64 id)> held_check;

	// Without a check, nothing is held.
	explicit search_folders(int32 volume_id, held_check held = nullptr);

	int32 volume_id() const { return volume_id_; }
	// The folder the last query for the predicate returned, while it is still
	// in the root; 0 otherwise.
	int64 recent(const std::string &predicate);
	// A query for the predicate returned the folder; name is its name in the
	// root when the query made it, else empty. A folder made anew under the id
	// of one removed starts a record of its own.
	void returned(const std::string &predicate, int64 folder, const std::string &name = "");
	// The folder's name in the root as last known; "" when not known.
	std::string name_of(int64 folder);
	// Whether the folder is still in the root, and its name there; false for
	// a folder forgotten.
	bool in_root(int64 folder, std::string *name);
	// Counts the folder used now by a query whose search dropped that many
	// hits. A reuse, which makes no request and drops none, is told the hits
	// the folder's own search dropped: the number returned is the query's.
	long used(int64 folder, long dropped);
	// Whether a query has counted the folder used.
	bool counted(int64 folder);
	// The folders counted used, least recently used first, but those a
	// remover has claimed.
	std::vector<int64> least_recently_used();
	bool held(int64 id) const;
	// The folder has left the root.
	void forget(int64 folder);
	// Claims the folder for its removal: false when it is forgotten or another
	// remover claimed it, so that removers side by side each take folders of
	// their own. The claimer ends the claim with forget_claimed or unclaim.
	bool claim(int64 folder);
	// The claimed folder stays (something held it).
	void unclaim(int64 folder);
	// The claimed folder has left the root. A folder made since under its id
	// is a new one, which keeps its record.
	void forget_claimed(int64 folder);
	// Hits the folder's own search had no room for (0: none, or not known).
	long dropped_of(int64 folder);

	struct running_search;
	// Joins the search for the predicate running now, or, when there is none,
	// makes the caller its leader (*leads), who must end it.
	std::shared_ptr<running_search> join_search(const std::string &predicate, bool *leads);
	// The leader's search ended with result (its hits are not kept): those who
	// joined it are woken.
	void end_search(const std::string &predicate, const std::shared_ptr<running_search> &search,
		const query_result &result);
	// The result of the joined search, once it ended.
	query_result wait_for_search(const std::shared_ptr<running_search> &search);
	// Whether anybody joined the search since it began.
	bool joined(const std::shared_ptr<running_search> &search);

private:
	struct folder_record {
		uint64_t last_use = 0;  // 0: not counted used yet
		long dropped = 0;  // hits its search had no room for
		std::vector<std::string> predicates;  // whose last query returned it
		std::string name;  // in the root; "" when not known
		bool claimed = false;  // by a remover
	};

	// Called with mutex_ held.
	void forget_locked(int64 folder);
	// Drops the records of folders gone from the root once there are more
	// than the volume can hold.
	void prune();

	const int32 volume_id_;
	const held_check held_;

	std::mutex mutex_;
	std::condition_variable searches_ended_;
	std::map<std::string, std::shared_ptr<running_search>> searches_;
	std::map<std::string, int64> predicates_;
	std::map<int64, folder_record> folders_;
	uint64_t next_use_ = 0;
};
