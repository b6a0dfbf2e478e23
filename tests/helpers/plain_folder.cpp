// The plain folder: the creation, removal and listing steps one by one.
#include "helpers/plain_folder.h"

#include <cstdio>

#include "host/status.h"

namespace {

// Models one folder as a vector of names with the newest at index 0. Creation, removal and lookup
// each walk that vector by name, while the two read methods turn a position held by the caller
// into a name. Positions are plain counts, so a create or remove between two reads shifts what the
// next read returns.
const size_t name_max = 69;
const size_t numbered_prefix = 56;
const int numbered_last = 4999;

// With n = 7 the suffix is " 00007"; 56 bytes of name plus these 6 make at most 62, within
// name_max.
std::string numbered(const std::string &name, int n)
{
	char number[8];
	std::snprintf(number, sizeof(number), " %05d", n);
	return name.substr(0, numbered_prefix) + number;
}

}  // namespace

int plain_folder::find(const std::string &name) const
{
	for (size_t i = 0; i < children_.size(); i++)
		if (children_[i] == name)
			return (int)i;
	return -1;
}

bool plain_folder::holds(const std::string &name) const
{
	return find(name) >= 0;
}

int32 plain_folder::create(const std::string &name, bool is_dir, bool exclusive, bool make_unique,
	std::string *chosen)
{
	if (name.size() > name_max)
		return B_NAME_TOO_LONG;
	if (holds(name) && exclusive && !make_unique)
		return B_FILE_EXISTS;
	std::string candidate = name;
	// If all 4999 numbers are taken, candidate is still a held name when the loop ends, and the
	// check below refuses it.
	if (make_unique)
		for (int n = 1; n <= numbered_last && holds(candidate); n++)
			candidate = numbered(name, n);
	if (holds(candidate)) {
		// Only a plain, non-exclusive file create may land on an existing name; it succeeds
		// without adding an entry.
		if (make_unique || is_dir)
			return B_FILE_EXISTS;
		*chosen = candidate;
		return B_OK;
	}
	children_.insert(children_.begin(), candidate);
	*chosen = candidate;
	return B_OK;
}

int32 plain_folder::remove(const std::string &name)
{
	int at = find(name);
	if (at < 0)
		return B_ENTRY_NOT_FOUND;
	children_.erase(children_.begin() + at);
	return B_OK;
}

bool plain_folder::read(listing &at, std::string *name) const
{
	if (at.position == 0) {
		*name = "..";
	} else if (at.position == 1) {
		*name = ".";
	} else {
		size_t index = (size_t)at.position - 2;
		if (index >= children_.size())
			return false;
		*name = children_[index];
	}
	at.position++;
	return true;
}

bool plain_folder::read_children(listing &at, std::string *name) const
{
	if ((size_t)at.position >= children_.size())
		return false;
	*name = children_[(size_t)at.position++];
	return true;
}
