// Room on a long-running mount. The volume's node pool is fixed, so without
// help it fills with cached searches for good. A thread of this layer keeps
// room ahead of need for one more search of the largest page, and for what
// each other search may take while as many run at once as did in the last
// minute (the nodes the folder a search made last took, each): woken whenever
// a search starts or ends with fewer nodes free than that, it removes the
// least recently used search folders until there is room again (a removed
// folder is only a cached search: the same words search again), sparing the
// folders the last that many queries returned, their askers' to look at. A
// search that still finds less room than the searches in flight may take, its
// own page and each other's, up to a page of the largest (the thread has not
// caught up, or could remove nothing), removes its own page's share itself,
// side by side with the thread and the others; none waits for
// another to make room, and each remover claims the folders it removes, so
// that no two work on one.
// Only folders that queries returned are candidates, never one made with
// mkdir, and only while nobody holds the folder or any of its bookmarks: no
// open handle, no query, no refresh, only the kernel's cached lookups. A page
// of more hits than that room (the service may send more than it is asked
// for) that lost hits for want of room is searched once more after its own
// search removed folders for all of it, when removing folders can give it more.
// A folder that a search filled only in part is searched anew the next time
// it is asked for once there is room (unless it is held); until then it is
// reported so whenever a query reuses it: the same number of hits is missing.
// Identical questions asked at once make one search: the others wait for it
// and take its folder, or its failure.
// A search waits only for the nodes it removed itself to be freed, and only
// before it searches a page once more, never for a count other searches move.
// What is known of the folders (their use, their holders, the searches
// running) is the mount's search_folders'. Locks: mutex_ guards woken_ and
// the most searches in flight lately; it is never held across a call into the
// volume.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frontends/volume/search_folders.h"
#include "frontends/volume/volume_query.h"

class folder_reclaimer {
public:
	// Disabled, it only runs the queries. With report, each folder removed for
	// room is told on standard error. The folders must outlive it.
	folder_reclaimer(search_folders &folders, bool enabled, bool report = false);
	~folder_reclaimer();
	folder_reclaimer(const folder_reclaimer &) = delete;
	folder_reclaimer &operator=(const folder_reclaimer &) = delete;

	// Starts the thread that keeps room ahead of need (none when disabled).
	void start();
	// Ends that thread, also in the middle of its work. Idempotent.
	void stop();

	// Runs the query (volume_run_query, reading up to hits_max entries) and
	// counts its folder used. read_open is called again for a page searched
	// once more: the last call's reading is the result's.
	query_result run_query(const std::string &predicate,
		const query_reader &read_open = nullptr, size_t hits_max = SIZE_MAX);

private:
	typedef std::shared_ptr<search_folders::running_search> running_search;
	// Who removes a folder for room: the thread ahead of need, or a search.
	enum class remover { ahead, search };

	// The query, after what room it needs. The leader of a search (led) may
	// remove a recent folder of its words that lacks hits, and its page's
	// folder to search it once more while nobody joined it.
	query_result search(const std::string &predicate, const query_reader &read_open,
		size_t hits_max, const running_search *led);
	class in_flight;
	// The same, counted in flight.
	query_result search_counted(const std::string &predicate, const query_reader &read_open,
		size_t hits_max, const running_search *led);
	// Keeps the nodes the folder a search made took as the room of a page.
	void note_page_room(const query_result &result);
	// The room the thread keeps: more, the more searches are in flight.
	int64 room_ahead();
	// Keeps the most searches in flight at once lately.
	void note_in_flight(int64 searching);
	// That most, or those in flight now when more.
	int64 searches_at_once();
	// Room for the search's own page when fewer nodes than a search's room
	// are free (the thread has not caught up, or could remove nothing).
	void make_own_room();
	// Removes a folder short of hits when there is room for more: 0 then, else
	// the folder, which answers as it is.
	int64 search_anew(int64 folder);
	// The thread's loop: room made each time it is woken, until stopped.
	void keep_room();
	// Wakes the thread when fewer nodes than a search's room are free.
	void wake_if_short();
	// Removes the least recently used unheld folders but kept until room
	// nodes are free once the kernel lets go of those removed, and gives their
	// ids. It waits for none: the next reading of the count shows those held.
	std::vector<int64> make_room(int64 room, remover by, int64 kept = 0);
	// Whether a page that lost hits may keep more when searched once more:
	// then its incomplete folder is gone and room made for the whole page.
	bool room_for_whole_page(const query_result &result, const running_search *led);
	int64 free_nodes() const;
	// Waits, bounded, until the kernel let go of the removed nodes.
	void wait_until_freed(const std::vector<int64> &nodes) const;
	// Removes the folder and its bookmarks unless anything holds them, adding
	// the ids removed and giving its name; false when the folder stays.
	bool remove_if_unheld(int64 folder, std::vector<int64> *removed, std::string *name);
	// The same for a folder claimed in the root under that name.
	bool remove_claimed(int64 folder, const std::string &name, std::vector<int64> *removed);

	search_folders &folders_;
	const int32 volume_id_;
	const bool enabled_;
	const bool report_;

	std::mutex mutex_;
	std::condition_variable wake_;
	bool woken_ = false;
	int64 peak_in_flight_ = 0;  // the most searches in flight at once lately
	std::chrono::steady_clock::time_point peak_seen_;
	std::atomic<bool> stopping_{false};
	std::atomic<int64> searching_{0};  // searches in flight
	std::atomic<int64> page_room_{0};  // nodes of the folder a search made last
	std::thread thread_;  // touched only by the owner
};
