// Host-side reading of the volume for the front ends: one query run to its end,
// a search folder refreshed in place, the name of an entry found by id and the
// id by name, and whole attribute values.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "emul/notify.h"
#include "emul/search_outcome.h"
#include "fs/fs_entry.h"
#include "host/types.h"

class search_folders;
struct vfs_entry;

// The file manager's predicate for bookmarks whose name holds the words, joined
// by single spaces, with '"' and '\' escaped by a backslash.
std::string bookmark_query_predicate(const std::vector<std::string> &words);

struct query_hit {
	int64 id;
	int64 folder;  // the search folder holding the bookmark
	std::string name;
};

struct query_result {
	int32 status = 0;  // B_OK, or the status the search failed with
	std::string failure;  // why, in words, when status is not B_OK
	std::vector<query_hit> hits;  // in the order of the results page
	// The search folder on success: that of the hits, the one the search made,
	// or the one an earlier query for the predicate made and the volume reused;
	// 0 when the volume did not recognise the predicate's words.
	int64 folder = 0;
	// Its name in the root (which may be empty) when folder_named: the name the
	// search made it with, or for a folder found again the name the mount looks
	// it up by, or finds in the root's listing when it knows none. Not named:
	// the folder has left the root.
	std::string folder_name;
	bool folder_named = false;
	// Hits of the page that got no bookmark for want of room on the volume; the
	// best-ranked are kept.
	long dropped = 0;
	search_outcome outcome;  // what the search did, as the host saw it
};

// Reads what a caller needs of the hits while the query is still open: the
// volume may remove a search folder with all it holds as its last query closes
// (sync_unlink). A status other than B_OK fails the query with the failure text.
typedef std::function<int32(const query_result &open, std::string *failure)> query_reader;

// Opens the query on the folders' volume, reads its entries, hands the hits
// to read_open, closes it and records the folder it returned. Any number may
// run at once: the host gathers each one's outcome on its own thread. A caller
// after the folder alone reads one entry (hits_max 1): every hit is in the
// same folder, and the rest would only be read to be dropped.
query_result volume_run_query(search_folders &folders, const std::string &predicate,
	const query_reader &read_open = nullptr, size_t hits_max = SIZE_MAX);

struct refresh_result {
	int32 status = 0;  // B_OK, or why it failed
	// False for a node that is no search folder (status B_BAD_VALUE), and for
	// an id no node has (the status of the failed look at it); a page the
	// volume did not recognise fails a search folder's refresh with
	// B_BAD_VALUE too.
	bool search_folder = true;
	std::string failure;  // why, in words, when the search failed
	sorvexfs_refresh_counts counts = {0, 0, 0, 0};
	// What the refresh announced of new entries and changed attributes, for
	// the caller to tell its kernel.
	std::vector<notification> sent;
};

// Searches the folder's words again and updates it in place; a failure leaves
// it as it was.
refresh_result volume_refresh_folder(int32 volume_id, int64 folder);

// Whether a listing entry of dir is one of its entries, not the listing's own
// "." or ".." (the folder and its parent), whatever an entry may be named.
bool volume_entry_in_folder(const vfs_entry &entry, int64 dir);
// Called with each entry of a folder in listing order; true ends the walk.
typedef std::function<bool(const vfs_entry &entry)> folder_visitor;
// Walks the folder's entries: B_OK once visit ended the walk, B_ENTRY_NOT_FOUND
// when the listing ended first, or the listing's failure.
int32 volume_walk_folder(int32 volume_id, int64 dir, const folder_visitor &visit);
// The name of the entry of dir whose id is id.
int32 volume_entry_name(int32 volume_id, int64 dir, int64 id, std::string *name);
// The id of dir's entry of that name, also of an entry named "." or ".." (not
// the folder or its parent); holds no reference.
int32 volume_child_id(int32 volume_id, int64 dir, const std::string &name, int64 *id);

// The names of a node's attributes, in the volume's order.
int32 volume_attr_names(int32 volume_id, int64 id, std::vector<std::string> *names);
// An attribute's type and its whole value as raw bytes; strings ('CSTR',
// 'MIMS') without the NUL that ends them on the volume.
int32 volume_read_attr_value(int32 volume_id, int64 id, const std::string &name, uint32 *type,
	std::string *value);
