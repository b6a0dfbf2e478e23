// Room on a long-running mount. The volume's node pool is fixed, so without
// help it fills with cached searches for good. Before each search this layer
// makes room for one more by removing the least recently used search folders
// (a removed folder is only a cached search: the same words search again),
// unless a recent folder of the same words may answer it.
// Only folders that queries returned are candidates, never one made with
// mkdir, and only while nobody holds the folder or any of its bookmarks: no
// open handle and no query, only the kernel's cached lookups. A page of more
// hits than that room (the service may send more than it is asked for) that
// lost hits for want of room is searched once more after making room for all
// of it, when removing folders can give it more.
// A folder that a search filled only in part is searched anew the next time
// it is asked for once there is room (unless it is held); until then it is
// reported so whenever a query reuses it: the same number of hits is missing.
// Identical questions asked at once make one search: the others wait for it
// and take its folder, or its failure.
// Searches make room side by side, none queued behind another, and wait only
// for the nodes they removed themselves to be freed.
// What is known of the folders (their use, their holders, the searches
// running) is the mount's search_folders'. No lock of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frontends/volume/search_folders.h"
#include "frontends/volume/volume_query.h"

class folder_reclaimer {
public:
	// Disabled, it only runs the queries. The folders must outlive it.
	folder_reclaimer(search_folders &folders, bool enabled);

	// Makes room, then runs the query (volume_run_query, reading up to hits_max
	// entries) and counts its folder used. read_open is called again for a page
	// searched once more: the last call's reading is the result's.
	query_result run_query(const std::string &predicate,
		const query_reader &read_open = nullptr, size_t hits_max = SIZE_MAX);

private:
	typedef std::shared_ptr<search_folders::running_search> running_search;
	// The query, after what room it needs. The leader of a search (led) may
	// remove a recent folder of its words that lacks hits, and its page's
	// folder to search it once more while nobody joined it.
	query_result search(const std::string &predicate, const query_reader &read_open,
		size_t hits_max, const running_search *led);
	// Removes a folder short of hits when there is room for more: 0 then, else
	// the folder, which answers as it is.
	int64 search_anew(int64 folder);
	// Removes the least recently used unheld folders but kept until room
	// nodes are free.
	void make_room(int64 room, int64 kept = 0);
	// Whether a page that lost hits may keep more when searched once more:
	// then its incomplete folder is gone and room made for the whole page.
	bool room_for_whole_page(const query_result &result, const running_search *led);
	int64 free_nodes() const;
	// Waits, bounded, until the kernel let go of the removed nodes.
	void wait_until_freed(const std::vector<int64> &nodes) const;
	// Removes the folder and its bookmarks unless anything holds them, adding
	// the ids removed; false when the folder stays.
	bool remove_if_unheld(int64 folder, std::vector<int64> *removed);

	search_folders &folders_;
	const int32 volume_id_;
	const bool enabled_;
};
