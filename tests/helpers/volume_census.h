// A consistency check of a volume at rest, made the way a user would make it:
// list the root and every folder below it, count the nodes so reached, and hold
// that count against the nodes the volume says it has in use.
#pragma once

#include <string>
#include <vector>

#include "emul/vfs.h"

struct volume_census {
	bool listings_work = true;  // every opendir, readdir and closedir gave B_OK
	int64 reachable = 0;  // the root and every entry below it
	int64 reported = 0;  // nodes in use by vfs_fs_stat
	int32 counted = 0;  // the volume's own node count
	std::vector<std::string> root_names;  // the root's listing, "." and ".." left out
};

volume_census take_census(int32 vid);
// Adds a test failure, with where, unless every listing works and all three
// counts agree.
void expect_consistent(int32 vid, const std::string &where);
