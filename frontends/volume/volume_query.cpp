// Queries, entry names and attribute values read through the emulated host.
// The search of a query runs on the thread that opens it, so the outcome the
// host gathers on that thread meanwhile is that search's own, however many run
// at once; so is the folder it makes.
#include "frontends/volume/volume_query.h"

#include <functional>

#include "emul/vfs.h"
#include "frontends/volume/search_folders.h"
#include "frontends/volume/status_words.h"
#include "host/kernel.h"
#include "host/status.h"

namespace {

const char predicate_lead[] = "((name==\"*";
const char predicate_tail[] = "*\")&&(BEOS:TYPE==\"application/x-vnd.Be-bookmark\"))";
// Longest listing read while looking for one entry; the volume holds 5000 nodes.
const int listing_entries_max = 10000;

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

query_result volume_run_query(search_folders &folders, const std::string &predicate,
	const query_reader &read_open, size_t hits_max)
{
	int32 volume_id = folders.volume_id();
	search_outcome_start(volume_id);
	query_result result = read_query_entries(volume_id, predicate, read_open, hits_max);
	result.outcome = search_outcome_take(result.status);
	if (result.status != B_OK) {
		if (result.failure.empty())  // the reader's own, or the search's
			result.failure = search_failure_reason(result.outcome);
		return result;
	}
	result.dropped = result.outcome.hits_dropped;
	if (!result.hits.empty())
		result.folder = result.hits[0].folder;
	else if (result.outcome.folder_made != 0)
		result.folder = result.outcome.folder_made;
	else
		result.folder = folders.recent(predicate);
	if (result.folder == 0)
		return result;
	bool made = result.folder == result.outcome.folder_made;
	std::string made_name = made ? result.outcome.folder_made_name : "";
	folders.returned(predicate, result.folder, made_name);
	result.folder_name = made_name;
	result.folder_named = made || folders.in_root(result.folder, &result.folder_name);
	return result;
}

refresh_result volume_refresh_folder(int32 volume_id, int64 folder)
{
	refresh_result result;
	vfs_stat st;
	result.status = vfs_stat_node(volume_id, folder, &st);
	if (result.status != B_OK) {
		result.search_folder = false;
		result.failure = "nothing on the volume has id " + std::to_string(folder);
		return result;
	}
	search_outcome_start_refresh(volume_id);
	result.status = vfs_ioctl(volume_id, folder, SORVEXFS_IOCTL_REFRESH, &result.counts,
		sizeof(result.counts));
	search_outcome outcome = search_outcome_take(result.status);
	result.sent.swap(outcome.refresh_notices);
	// Only a search folder's refresh asks the service.
	result.search_folder = result.status != B_BAD_VALUE || outcome.exchange.attempted;
	if (!result.search_folder)
		result.failure = "not a search folder";
	else if (result.status == B_ENTRY_NOT_FOUND && !outcome.exchange.attempted)
		result.failure = "the search folder has left the root";
	else if (result.status != B_OK)
		result.failure = search_failure_reason(outcome);
	return result;
}

int32 volume_attr_names(int32 volume_id, int64 id, std::vector<std::string> *names)
{
	vfs_handle handle;
	int32 status = vfs_open_attrdir(volume_id, id, &handle);
	if (status != B_OK)
		return status;
	for (;;) {
		vfs_entry entry;
		bool end = false;
		status = vfs_read_attrdir(volume_id, handle, &entry, &end);
		if (status != B_OK || end)
			break;
		names->push_back(entry.name);
	}
	vfs_close_attrdir(volume_id, handle);
	return status;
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

// A lookup, which no change of the folder meanwhile makes miss, finds every
// entry but those named "." or "..": it reads those names as the folder and
// its parent, so such entries are looked for in the listing.
int32 volume_child_id(int32 volume_id, int64 dir, const std::string &name, int64 *id)
{
	if (name != "." && name != "..") {
		int32 status = vfs_lookup(volume_id, dir, name.c_str(), id);
		if (status == B_OK)
			vfs_put(volume_id, *id);
		return status;
	}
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
