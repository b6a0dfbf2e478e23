// Host-side reads of a mounted volume for tests.
#include "helpers/host_reads.h"

#include <gtest/gtest.h>

#include "host/status.h"
#include "helpers/volume_fixture.h"

// Reads attributes and files through the host calls and reports problems as non-fatal test
// failures, so the caller still gets a result. Value and file buffers are cut to the length the
// read reported. held_node pairs vfs_get in its constructor with vfs_put in its destructor.
bytes read_whole_attr(int32 vid, int64 id, const char *name, uint32 type)
{
	uint32 stated_type = 0;
	int64 size = 0;
	int32 status = vfs_stat_attr(vid, id, name, &stated_type, &size);
	EXPECT_EQ(status_name(status), status_name(B_OK)) << "stat of " << name;
	if (status != B_OK || size <= 0)
		return bytes();
	// The 16 spare bytes let a read longer than the stated size show up in len: for size 4 the
	// buffer holds 20.
	bytes value(size_t(size) + 16, 0xEE);
	size_t len = value.size();
	status = vfs_read_attr(vid, id, name, type, value.data(), &len, 0);
	EXPECT_EQ(status_name(status), status_name(B_OK)) << "read of " << name;
	EXPECT_EQ(len, size_t(size)) << "read of " << name;
	value.resize(status == B_OK ? len : 0);
	return value;
}

std::vector<vfs_entry> list_attrs(int32 vid, int64 id)
{
	std::vector<vfs_entry> entries;
	vfs_handle handle;
	EXPECT_EQ(vfs_open_attrdir(vid, id, &handle), B_OK);
	// The cap stops a listing that never reports its end.
	for (int guard = 0; guard < 100; guard++) {
		vfs_entry entry;
		bool end = false;
		if (vfs_read_attrdir(vid, handle, &entry, &end) != B_OK || end)
			break;
		entries.push_back(entry);
	}
	EXPECT_EQ(vfs_close_attrdir(vid, handle), B_OK);
	return entries;
}

std::string read_file(int32 vid, int64 id, size_t limit)
{
	vfs_handle handle;
	EXPECT_EQ(vfs_open(vid, id, 0, &handle), B_OK);
	std::string text(limit, '\0');
	size_t len = limit;
	EXPECT_EQ(vfs_read(vid, handle, 0, &text[0], &len), B_OK);
	EXPECT_EQ(vfs_close(vid, handle), B_OK);
	text.resize(len);
	return text;
}

held_node::held_node(int32 vid, int64 id) : vid(vid), id(id)
{
	EXPECT_EQ(vfs_get(vid, id, &node), B_OK) << "node " << id;
	volume = vfs_volume_cookie(vid);
}

held_node::~held_node()
{
	// A null node means vfs_get gave no reference, so there is none to put back.
	if (node != nullptr)
		vfs_put(vid, id);
}
