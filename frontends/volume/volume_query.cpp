// Queries, entry names and attribute values read through the emulated host.
// The search of a query runs on the thread that opens it, so the debug lines
// and the socket exchange that thread captures meanwhile are that search's own,
// however many run at once; so is the folder it makes. recent_mutex guards recent_folders, the folder each
// predicate last had, which a reused folder without hits is found by.
#include "frontends/volume/volume_query.h"

#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "emul/debug_log.h"
#include "emul/notify.h"
#include "emul/vfs.h"
#include "frontends/volume/status_words.h"
#include "host/kernel.h"
#include "host/status.h"

namespace {

const char predicate_lead[] = "((name==\"*";
const char predicate_tail[] = "*\")&&(BEOS:TYPE==\"application/x-vnd.Be-bookmark\"))";
// Longest listing read while looking for one entry; the volume holds 5000 nodes.
const int listing_entries_max = 10000;
// Enough for every folder the volume can hold; past it the record starts again.
const size_t recent_folders_max = 5000;

std::mutex recent_mutex;
std::map<std::pair<int32, std::string>, int64> recent_folders;

query_result read_query_entries(int32 volume_id, const std::string &predicate,
	const query_reader &read_open, size_t hits_max)
{
	query_result result;
	void *cookie = nullptr;
	result.status = vfs_open_query(volume_id, predicate.c_str(), &cookie);
	if (result.status != B_OK)
		return result;
	while (result.hits.size() < hits_max) {
		vfs_entry entry;
		bool end = false;
		result.status = vfs_read_query(volume_id, cookie, &entry, &end);
		if (result.status != B_OK || end)
			break;
		result.hits.push_back(query_hit{entry.ino, entry.pino, entry.name});
	}
	if (result.status == B_OK && read_open)
		result.status = read_open(result, &result.failure);
	vfs_close_query(volume_id, cookie);
	if (result.status != B_OK)
		result.hits.clear();
	return result;
}

// The folder of the root the search made, from the thread's notifications; 0: none.
int64 folder_made(int32 volume_id, const std::vector<notification> &sent)
{
	int64 root = vfs_root_id(volume_id);
	for (const notification &n : sent)
		if (n.code == B_ENTRY_CREATED && n.volume_id == volume_id && n.a == root)
			return n.c;
	return 0;
}

// Records the query's folder, or finds the one recorded when it is still in the root.
int64 remember_folder(int32 volume_id, const std::string &predicate, int64 folder)
{
	std::pair<int32, std::string> key(volume_id, predicate);
	{
		std::lock_guard<std::mutex> guard(recent_mutex);
		if (folder != 0) {
			if (recent_folders.size() >= recent_folders_max)
				recent_folders.clear();
			recent_folders[key] = folder;
			return folder;
		}
		auto found = recent_folders.find(key);
		if (found == recent_folders.end())
			return 0;
		folder = found->second;
	}
	std::string name;
	return volume_entry_name(volume_id, vfs_root_id(volume_id), folder, &name) == B_OK ? folder
											   : 0;
}

}  // namespace

std::string bookmark_query_predicate(const std::vector<std::string> &words)
{
	std::string text;
	for (const std::string &word : words) {
		if (!text.empty())
			text += ' ';
		for (char c : word) {
			if (c == '"' || c == '\\')
				text += '\\';
			text += c;
		}
	}
	return predicate_lead + text + predicate_tail;
}

query_result volume_run_query(int32 volume_id, const std::string &predicate,
	const query_reader &read_open, size_t hits_max)
{
	debug_log_capture_start();
	// Only the creation of the folder is looked for, never the bookmarks' notices.
	notifications_capture_start(notification_codes({B_ENTRY_CREATED}), vfs_root_id(volume_id));
	socket_exchange_capture_start();
	query_result result = read_query_entries(volume_id, predicate, read_open, hits_max);
	socket_exchange exchange = socket_exchange_capture_take();
	std::vector<notification> sent = notifications_capture_take();
	std::vector<std::string> lines = debug_log_capture_take();
	if (result.status != B_OK) {
		if (result.failure.empty())  // the reader's own, or the search's
			result.failure = search_failure_reason(result.status, lines, exchange);
		return result;
	}
	result.dropped = hits_dropped(lines);
	int64 folder = !result.hits.empty() ? result.hits[0].folder : folder_made(volume_id, sent);
	result.folder = remember_folder(volume_id, predicate, folder);
	return result;
}

int64 volume_recent_folder(int32 volume_id, const std::string &predicate)
{
	return remember_folder(volume_id, predicate, 0);
}

bool volume_entry_in_folder(const vfs_entry &entry, int64 dir)
{
	return entry.pino == dir && entry.ino != dir;
}

int32 volume_walk_folder(int32 volume_id, int64 dir, const folder_visitor &visit)
{
	vfs_handle handle;
	int32 status = vfs_opendir(volume_id, dir, &handle);
	if (status != B_OK)
		return status;
	status = B_ENTRY_NOT_FOUND;
	for (int read = 0; read < listing_entries_max; read++) {
		vfs_entry entry;
		bool end = false;
		int32 listed = vfs_readdir(volume_id, handle, &entry, &end);
		if (listed != B_OK || end) {
			status = listed != B_OK ? listed : status;
			break;
		}
		if (volume_entry_in_folder(entry, dir) && visit(entry)) {
			status = B_OK;
			break;
		}
	}
	vfs_closedir(volume_id, handle);
	return status;
}

int32 volume_entry_name(int32 volume_id, int64 dir, int64 id, std::string *name)
{
	return volume_walk_folder(volume_id, dir, [&](const vfs_entry &entry) {
		if (entry.ino != id)
			return false;
		*name = entry.name;
		return true;
	});
}

int32 volume_child_id(int32 volume_id, int64 dir, const std::string &name, int64 *id)
{
	return volume_walk_folder(volume_id, dir, [&](const vfs_entry &entry) {
		if (entry.name != name)
			return false;
		*id = entry.ino;
		return true;
	});
}

int32 volume_read_attr_value(int32 volume_id, int64 id, const std::string &name, uint32 *type,
	std::string *value)
{
	int64 size = 0;
	int32 status = vfs_stat_attr(volume_id, id, name.c_str(), type, &size);
	if (status != B_OK)
		return status;
	value->assign((size_t)size, '\0');
	// An empty value has no position inside it to read from.
	if (size == 0)
		return B_OK;
	size_t length = (size_t)size;
	status = vfs_read_attr(volume_id, id, name.c_str(), *type, &(*value)[0], &length, 0);
	if (status != B_OK)
		return status;
	value->resize(length);
	bool string = *type == B_STRING_TYPE || *type == B_MIME_STRING_TYPE;
	if (string && !value->empty() && value->back() == '\0')
		value->pop_back();
	return B_OK;
}
