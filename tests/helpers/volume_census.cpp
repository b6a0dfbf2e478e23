// The census walks folders depth first through the emulated host.
#include "helpers/volume_census.h"

#include <gtest/gtest.h>

#include "host/open_flags.h"
#include "host/status.h"
#include "helpers/core_probe.h"

namespace {

// Counts a volume's nodes by walking its listings from the root, then sets the total beside the
// figures from vfs_fs_stat and probe_node_count. A failed call clears the shared listings_work
// flag and the walk goes on, so expect_consistent can report the failure together with the counts.
const int LISTING_GUARD = 100000;

bool is_folder(int32 vid, int64 id, bool *works)
{
	vfs_stat st{};
	if (vfs_stat_node(vid, id, &st) != B_OK) {
		*works = false;
		// A node that cannot be examined stays counted but is not entered.
		return false;
	}
	return (st.mode & B_HOST_S_IFMT) == B_HOST_S_IFDIR;
}

// The entries of a folder but "." and "..".
std::vector<vfs_entry> entries_of(int32 vid, int64 dir, bool *works)
{
	std::vector<vfs_entry> entries;
	vfs_handle handle;
	if (vfs_opendir(vid, dir, &handle) != B_OK) {
		*works = false;
		return entries;
	}
	for (int guard = 0; guard < LISTING_GUARD; guard++) {
		vfs_entry entry;
		bool end = false;
		if (vfs_readdir(vid, handle, &entry, &end) != B_OK) {
			*works = false;
			break;
		}
		if (end)
			break;
		if (entry.name != "." && entry.name != "..")
			entries.push_back(entry);
	}
	if (vfs_closedir(vid, handle) != B_OK)
		*works = false;
	return entries;
}

// Counts the entries below dir; their names go to *names when given.
void count_below(int32 vid, int64 dir, volume_census *census, std::vector<std::string> *names)
{
	// The whole listing is read and its handle closed before any subfolder is entered, so the
	// recursion holds one open handle at a time.
	for (const vfs_entry &entry : entries_of(vid, dir, &census->listings_work)) {
		census->reachable++;
		if (names != nullptr)
			names->push_back(entry.name);
		if (is_folder(vid, entry.ino, &census->listings_work))
			count_below(vid, entry.ino, census, nullptr);
	}
}

}  // namespace

volume_census take_census(int32 vid)
{
	volume_census census;
	// The root is counted here because the walk adds only entries below it.
	census.reachable = 1;
	count_below(vid, vfs_root_id(vid), &census, &census.root_names);
	vfs_fs_info info{};
	// After a failed listing vfs_fs_stat is not called, and reported stays 0 from the zeroed info.
	census.listings_work = census.listings_work && vfs_fs_stat(vid, &info) == B_OK;
	census.reported = info.free_nodes;
	census.counted = probe_node_count(vid);
	return census;
}

void expect_consistent(int32 vid, const std::string &where)
{
	volume_census census = take_census(vid);
	EXPECT_TRUE(census.listings_work) << where;
	EXPECT_EQ(census.reported, census.reachable) << where;
	EXPECT_EQ(census.counted, census.reachable) << where;
}
