// One folder's names written the plain way: the children a list newest first,
// every lookup a walk from its head, every numbered candidate another such
// walk, every listing position counted again from the head on each read. Slow,
// but easy to check by eye, so the volume's indexes, numbering hints and
// listing cursors can be held against it on random workloads.
#pragma once

#include <string>
#include <vector>

#include "host/types.h"

class plain_folder {
public:
	// Creation as the system makes its nodes; the name the entry has afterwards
	// (the one made, or the one found) goes to *chosen.
	int32 create(const std::string &name, bool is_dir, bool exclusive, bool make_unique,
		std::string *chosen);
	int32 remove(const std::string &name);
	bool holds(const std::string &name) const;
	const std::vector<std::string> &children() const { return children_; }

	// A listing's position: 0 "..", 1 ".", 2 + k the child at index k.
	struct listing {
		int32 position = 0;
	};
	// The next entry's name, or false at the end (the position stays).
	bool read(listing &at, std::string *name) const;
	// As read, without the entries ".." and ".": how a query hands out a folder.
	bool read_children(listing &at, std::string *name) const;

private:
	int find(const std::string &name) const;  // index from the head, or -1
	std::vector<std::string> children_;  // the head first
};
