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
// A folder that a search filled only in part is reported so whenever a query
// reuses it: the same number of hits is missing.
// What is known of the folders (their use, their holders) is the mount's
// search_folders'.
// Locks: room_mutex_ lets one reclaim run at a time; it is not held across a
// search.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "frontends/volume/volume_query.h"

class search_folders;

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
	// Removes the least recently used unheld folders until room nodes are free.
	void make_room(int64 room);
	// Whether a page that lost hits may keep more when searched once more:
	// then its incomplete folder is gone and room made for the whole page.
	bool room_for_whole_page(const query_result &result);
	int64 free_nodes() const;
	// Waits, bounded, for removed nodes the kernel still held to be freed.
	void wait_until_free(int64 nodes) const;
	// The nodes the removal freed or will free once let go (0: the folder stays).
	int64 remove_if_unheld(int64 folder);

	search_folders &folders_;
	const int32 volume_id_;
	const bool enabled_;

	std::mutex room_mutex_;
};
