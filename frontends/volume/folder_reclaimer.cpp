// Least recently used search folders removed to make room (see the header).
#include "frontends/volume/folder_reclaimer.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "emul/vfs.h"
#include "frontends/volume/search_folders.h"
#include "frontends/volume/user_messages.h"
#include "host/status.h"
#include "text/printed_text.h"

namespace {

// Room for one more search of the largest page the volume asks for (1000 hits)
// and its folder. A page of more hits than asked for finds room by a second search.
const int64 search_room = 1001;
// Removed nodes are freed once the kernel has let go of them, which it does
// soon after it is told of the removal; the remover waits for the nodes it
// removed itself this long, never for a count other searches move.
const std::chrono::milliseconds freed_wait(2000);
const std::chrono::milliseconds freed_poll(1);
// How long the most searches seen in flight at once count as the load to keep
// room for: from the last search that started with that many in flight, until
// a search starts after that time and sets it anew.
const std::chrono::seconds peak_kept(60);

}  // namespace

folder_reclaimer::folder_reclaimer(search_folders &folders, bool enabled, bool report)
	: folders_(folders), volume_id_(folders.volume_id()), enabled_(enabled), report_(report)
{
}

folder_reclaimer::~folder_reclaimer()
{
	stop();
}

void folder_reclaimer::start()
{
	if (enabled_ && !thread_.joinable())
		thread_ = std::thread(&folder_reclaimer::keep_room, this);
}

void folder_reclaimer::stop()
{
	{
		std::lock_guard<std::mutex> guard(mutex_);
		stopping_ = true;
	}
	wake_.notify_all();
	if (thread_.joinable())
		thread_.join();
}

query_result folder_reclaimer::run_query(const std::string &predicate,
	const query_reader &read_open, size_t hits_max)
{
	bool leads = false;
	std::shared_ptr<search_folders::running_search> running =
		folders_.join_search(predicate, &leads);
	if (!leads) {
		// The same question asked meanwhile: its folder answers this one too.
		query_result led = folders_.wait_for_search(running);
		if (led.status != B_OK)
			return led;
		return search(predicate, read_open, hits_max, nullptr);
	}
	query_result result = search(predicate, read_open, hits_max, &running);
	folders_.end_search(predicate, running, result);
	return result;
}

// Counts a search in flight while it runs.
class folder_reclaimer::in_flight {
public:
	explicit in_flight(folder_reclaimer &reclaimer) : reclaimer_(reclaimer)
	{
		reclaimer_.note_in_flight(++reclaimer_.searching_);
	}
	~in_flight() { reclaimer_.searching_--; }
	in_flight(const in_flight &) = delete;
	in_flight &operator=(const in_flight &) = delete;

private:
	folder_reclaimer &reclaimer_;
};

query_result folder_reclaimer::search(const std::string &predicate, const query_reader &read_open,
	size_t hits_max, const running_search *led)
{
	query_result result;
	{
		in_flight counted(*this);
		result = search_counted(predicate, read_open, hits_max, led);
	}
	wake_if_short();
	return result;
}

void folder_reclaimer::note_in_flight(int64 searching)
{
	std::lock_guard<std::mutex> guard(mutex_);
	auto now = std::chrono::steady_clock::now();
	if (searching >= peak_in_flight_ || now - peak_seen_ > peak_kept) {
		peak_in_flight_ = searching;
		peak_seen_ = now;
	}
}

query_result folder_reclaimer::search_counted(const std::string &predicate,
	const query_reader &read_open, size_t hits_max, const running_search *led)
{
	// A query the volume may answer from a recent folder of its words needs no
	// room, unless that folder lacks hits for want of room: it is searched anew
	// once there is room (not by those who took the folder of the search they
	// waited for). Should the folder be too old to reuse, the search is
	// short of room and searched once more.
	int64 recent = folders_.recent(predicate);
	if (led != nullptr && recent != 0 && folders_.dropped_of(recent) > 0)
		recent = search_anew(recent);
	// Less room than a page may need: the thread has not caught up (many
	// searches at once outrun it) or could remove nothing, so the search
	// makes the room itself, beside the thread and any other search.
	if (enabled_ && recent == 0)
		make_own_room();
	wake_if_short();
	query_result result = volume_run_query(folders_, predicate, read_open, hits_max);
	if (result.status == B_OK && result.dropped > 0 && room_for_whole_page(result, led))
		result = volume_run_query(folders_, predicate, read_open, hits_max);
	note_page_room(result);
	if (result.status == B_OK && result.folder != 0)
		result.dropped = folders_.used(result.folder, result.dropped);
	return result;
}

void folder_reclaimer::note_page_room(const query_result &result)
{
	vfs_stat folder;
	// A folder's link count is one more than the entries ever made in it: for
	// the folder a search has just made, the nodes it took.
	if (result.status == B_OK && result.folder != 0 &&
		result.folder == result.outcome.folder_made &&
		vfs_stat_node(volume_id_, result.folder, &folder) == B_OK)
		page_room_ = folder.nlink;
}

int64 folder_reclaimer::room_ahead()
{
	// Room for a search of the largest page, and for what each other search
	// may still take of it while as many run at once as did lately: a search
	// that starts in such a burst then finds room made for itself.
	int64 others = std::max<int64>(searches_at_once() - 1, 0);
	return search_room + others * page_room_;
}

int64 folder_reclaimer::searches_at_once()
{
	std::lock_guard<std::mutex> guard(mutex_);
	return std::max<int64>(peak_in_flight_, searching_);
}

void folder_reclaimer::make_own_room()
{
	int64 had = free_nodes();
	// Enough for what the searches in flight may take, this one's page and
	// each other's, up to a page of the largest: the thread catches up.
	int64 page = page_room_ != 0 ? page_room_.load() : search_room;
	if (had >= std::min(search_room, searching_ * page))
		return;
	// Its own page's room, not all that others lack: searches short of room
	// at once each remove their own share, and the thread the rest.
	make_room(std::min(search_room, had + page), remover::search);
}

int64 folder_reclaimer::search_anew(int64 folder)
{
	if (enabled_ && free_nodes() < search_room)
		make_room(search_room, remover::search, folder);
	if (free_nodes() == 0)
		return folder;  // no more room than it had: it answers as it is
	std::vector<int64> removed;
	std::string name;
	if (!remove_if_unheld(folder, &removed, &name))
		return folder;  // held: it answers as it is
	wait_until_freed(removed);
	return 0;
}

void folder_reclaimer::keep_room()
{
	std::unique_lock<std::mutex> guard(mutex_);
	while (!stopping_) {
		wake_.wait(guard, [this] { return woken_ || stopping_; });
		woken_ = false;
		guard.unlock();
		make_room(room_ahead(), remover::ahead);
		guard.lock();
	}
}

void folder_reclaimer::wake_if_short()
{
	if (!enabled_ || free_nodes() >= room_ahead())
		return;
	{
		std::lock_guard<std::mutex> guard(mutex_);
		woken_ = true;
	}
	wake_.notify_one();
}

int64 folder_reclaimer::free_nodes() const
{
	vfs_fs_info info;
	if (vfs_fs_stat(volume_id_, &info) != B_OK)
		return 0;
	return info.total_nodes - info.free_nodes;  // the volume counts the nodes in use there
}

bool folder_reclaimer::room_for_whole_page(const query_result &result, const running_search *led)
{
	if (!enabled_ || result.folder == 0)
		return false;
	// Removing the folder frees what its bookmarks hold; the hits it lacks
	// must come from other folders.
	wait_until_freed(make_room(result.dropped, remover::search));
	if (free_nodes() == 0)
		return false;
	// Another query has handed the folder out since, or waits for it: it stays.
	if (folders_.counted(result.folder) || (led != nullptr && folders_.joined(*led)))
		return false;
	std::string name;
	if (!folders_.in_root(result.folder, &name))
		return true;  // sync_unlink removed it as the query ended
	std::vector<int64> removed;
	if (!remove_if_unheld(result.folder, &removed, &name))
		return false;
	wait_until_freed(removed);
	return true;
}

// The thread and a search whose page lost hits may remove at once: a folder
// both pick is removed by one, and the other goes on to the next.
std::vector<int64> folder_reclaimer::make_room(int64 room, remover by, int64 kept)
{
	const int64 had = free_nodes();
	std::vector<int64> candidates = folders_.least_recently_used();
	// The folder a query returned last is its asker's to look at, and so is
	// each of the last ones while as many searches ran at once lately: not
	// taken away before any search needs their room.
	if (by == remover::ahead)
		candidates.resize(candidates.size() -
			std::min(candidates.size(),
				(size_t)std::max<int64>(searches_at_once(), 1)));
	std::vector<int64> removed;
	for (int64 folder : candidates) {
		if (had + (int64)removed.size() >= room || stopping_)
			break;
		if (folder == kept)
			continue;
		size_t before = removed.size();
		std::string name;
		if (!remove_if_unheld(folder, &removed, &name) || !report_)
			continue;
		say(message_level::notice,
			"room: search folder " + printable_text(name) + " removed " +
				(by == remover::ahead ? "ahead of need"
						      : "by a search short of room") +
				" (" + std::to_string(removed.size() - before) + " nodes)");
	}
	return removed;
}

void folder_reclaimer::wait_until_freed(const std::vector<int64> &nodes) const
{
	auto deadline = std::chrono::steady_clock::now() + freed_wait;
	for (int64 node : nodes)
		while (vfs_reference_count(volume_id_, node) != 0 && !stopping_ &&
			std::chrono::steady_clock::now() < deadline)
			std::this_thread::sleep_for(freed_poll);
}

bool folder_reclaimer::remove_if_unheld(int64 folder, std::vector<int64> *removed,
	std::string *name)
{
	if (!folders_.claim(folder))
		return false;  // forgotten, or another remover's
	if (!folders_.in_root(folder, name)) {
		folders_.forget_claimed(folder);  // already gone
		return false;
	}
	if (!remove_claimed(folder, *name, removed)) {
		folders_.unclaim(folder);
		return false;
	}
	folders_.forget_claimed(folder);
	return true;
}

bool folder_reclaimer::remove_claimed(int64 folder, const std::string &name,
	std::vector<int64> *removed)
{
	std::vector<vfs_entry> bookmarks;
	volume_walk_folder(volume_id_, folder, [&bookmarks](const vfs_entry &entry) {
		bookmarks.push_back(entry);
		return false;
	});
	if (folders_.held(folder))
		return false;
	for (const vfs_entry &bookmark : bookmarks)
		if (folders_.held(bookmark.ino))
			return false;
	for (const vfs_entry &bookmark : bookmarks) {
		if (vfs_unlink(volume_id_, folder, bookmark.name.c_str()) != B_OK)
			return false;
		removed->push_back(bookmark.ino);
	}
	if (vfs_rmdir(volume_id_, vfs_root_id(volume_id_), name.c_str()) != B_OK)
		return false;
	removed->push_back(folder);
	return true;
}
