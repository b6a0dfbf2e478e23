// Least recently used search folders removed to make room (see the header).
#include "frontends/volume/folder_reclaimer.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "emul/vfs.h"
#include "frontends/volume/search_folders.h"
#include "host/status.h"

namespace {

// Room for one more search of the largest page the volume asks for (1000 hits)
// and its folder. A page of more hits than asked for finds room by a second search.
const int64 search_room = 1001;
// Removed nodes are freed once the kernel has let go of them, which it does
// soon after it is told of the removal; the search waits for that this long.
const std::chrono::milliseconds freed_wait(2000);
const std::chrono::milliseconds freed_poll(10);

}  // namespace

folder_reclaimer::folder_reclaimer(search_folders &folders, bool enabled)
	: folders_(folders), volume_id_(folders.volume_id()), enabled_(enabled)
{
}

query_result folder_reclaimer::run_query(const std::string &predicate,
	const query_reader &read_open, size_t hits_max)
{
	// A query the volume may answer from a recent folder of its words needs no
	// room; should the folder be too old to reuse, the search is short of room
	// and searched once more.
	if (enabled_ && free_nodes() < search_room && folders_.recent(predicate) == 0)
		make_room(search_room);
	query_result result = volume_run_query(folders_, predicate, read_open, hits_max);
	if (result.status == B_OK && result.dropped > 0 && room_for_whole_page(result))
		result = volume_run_query(folders_, predicate, read_open, hits_max);
	if (result.status == B_OK && result.folder != 0)
		result.dropped = folders_.used(result.folder, result.dropped);
	return result;
}

int64 folder_reclaimer::free_nodes() const
{
	vfs_fs_info info;
	if (vfs_fs_stat(volume_id_, &info) != B_OK)
		return 0;
	return info.total_nodes - info.free_nodes;  // the volume counts the nodes in use there
}

bool folder_reclaimer::room_for_whole_page(const query_result &result)
{
	if (!enabled_ || result.folder == 0)
		return false;
	// Removing the folder frees what its bookmarks hold; the hits it lacks
	// must come from other folders.
	make_room(result.dropped);
	if (free_nodes() == 0)
		return false;
	std::lock_guard<std::mutex> room(room_mutex_);
	// Another query has handed the folder out since: it stays.
	if (folders_.counted(result.folder))
		return false;
	std::string name;
	if (volume_entry_name(volume_id_, vfs_root_id(volume_id_), result.folder, &name) != B_OK)
		return true;  // sync_unlink removed it as the query ended
	const int64 had = free_nodes();
	int64 freeing = remove_if_unheld(result.folder);
	wait_until_free(had + freeing);
	return freeing > 0;
}

void folder_reclaimer::make_room(int64 room)
{
	std::lock_guard<std::mutex> only_one(room_mutex_);
	// Nodes of a removed folder are freed at once or once the kernel lets go:
	// counted from the room there was, each is counted once either way.
	const int64 had = free_nodes();
	int64 freeing = 0;
	for (int64 folder : folders_.least_recently_used()) {
		if (had + freeing >= room)
			break;
		freeing += remove_if_unheld(folder);
	}
	wait_until_free(std::min(room, had + freeing));
}

void folder_reclaimer::wait_until_free(int64 nodes) const
{
	auto deadline = std::chrono::steady_clock::now() + freed_wait;
	while (free_nodes() < nodes && std::chrono::steady_clock::now() < deadline)
		std::this_thread::sleep_for(freed_poll);
}

int64 folder_reclaimer::remove_if_unheld(int64 folder)
{
	int64 root = vfs_root_id(volume_id_);
	std::string name;
	if (volume_entry_name(volume_id_, root, folder, &name) != B_OK) {
		folders_.forget(folder);  // already gone
		return 0;
	}
	std::vector<vfs_entry> bookmarks;
	volume_walk_folder(volume_id_, folder, [&bookmarks](const vfs_entry &entry) {
		bookmarks.push_back(entry);
		return false;
	});
	if (folders_.held(folder))
		return 0;
	for (const vfs_entry &bookmark : bookmarks)
		if (folders_.held(bookmark.ino))
			return 0;
	for (const vfs_entry &bookmark : bookmarks)
		if (vfs_unlink(volume_id_, folder, bookmark.name.c_str()) != B_OK)
			return 0;
	if (vfs_rmdir(volume_id_, root, name.c_str()) != B_OK)
		return 0;
	folders_.forget(folder);
	return 1 + (int64)bookmarks.size();
}
