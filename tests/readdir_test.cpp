// Folder listing as the host reads it: one record per call in the host's byte
// layout, the fixed 98-byte minimum, ".." before ".", children newest first,
// cookies with their own positions.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>

#include "emul/vfs.h"
#include "host/status.h"
#include "helpers/core_probe.h"
#include "helpers/volume_fixture.h"

namespace {

// Checks folder listing on two levels: raw readdir calls through the volume's operation table,
// whose record is decoded by byte offset, and vfs calls that fill a vfs_entry. The raw path lets a
// test choose the buffer size and the count itself, then look at the bytes left behind. The
// position goes with the handle's cookie, so the order of calls on one handle decides which record
// comes next.
struct raw_entry {
	int32 dev, pdev;
	int64 ino, pino;
	uint16 reclen;
	std::string name;
};

// Reads the host's record by its byte offsets.
raw_entry decode(const char *buffer)
{
	// memcpy needs no alignment of the buffer, and fixed offsets keep the check independent of
	// struct padding. The name is read up to its terminating zero, so the buffer must hold a
	// complete record.
	raw_entry e;
	std::memcpy(&e.dev, buffer + 0, 4);
	std::memcpy(&e.pdev, buffer + 4, 4);
	std::memcpy(&e.ino, buffer + 8, 8);
	std::memcpy(&e.pino, buffer + 16, 8);
	std::memcpy(&e.reclen, buffer + 24, 2);
	e.name = buffer + 26;
	return e;
}

class readdir_test : public volume_test {
protected:
	void SetUp() override
	{
		// Both calls below take vid, so the base fixture has to be set up first.
		volume_test::SetUp();
		ns = vfs_volume_cookie(vid);
		ops = vfs_ops(vid);
	}

	// One raw readdir call on an open handle.
	int32 read_raw(const vfs_handle &handle, int32 *count, char *buffer, size_t size)
	{
		// readdir wants a node pointer while the handle gives an id, so the node is fetched for
		// each call and put back right after. An unpaired get would leave one more reference on
		// the folder for every record read.
		void *node = nullptr;
		EXPECT_EQ(vfs_get(vid, handle.id, &node), B_OK);
		int32 status = ops->readdir(ns, node, handle.cookie, count,
			reinterpret_cast<struct dirent *>(buffer), size);
		vfs_put(vid, handle.id);
		return status;
	}

	void *ns = nullptr;
	const fs_operation_table *ops = nullptr;
};

}  // namespace

TEST_F(readdir_test, root_after_mount)
{
	EXPECT_EQ(list_names(root),
		(std::vector<std::string>{"..", ".", "Author", "README", "Search Sorvex"}));
	std::vector<vfs_entry> entries = list_entries(root);
	// The root has no folder above it, so both dot entries name the root as node and as parent.
	for (int i : {0, 1}) {
		EXPECT_EQ(entries[i].ino, root);
		EXPECT_EQ(entries[i].pino, root);
	}
	EXPECT_EQ(entries[2].ino, 4) << "built-ins take 2, 3, 4 in order";
	EXPECT_EQ(entries[4].ino, 2);
	for (const vfs_entry &e : entries) {
		EXPECT_EQ(e.dev, vid);
		EXPECT_EQ(e.pdev, vid);
		// 26 bytes of fixed fields, the name and its terminating zero: "Author" gives 26 + 6 + 1 =
		// 33.
		EXPECT_EQ(e.reclen, 27 + e.name.size());
	}
	int64 folder = 0;
	ASSERT_EQ(probe_create(vid, root, "words", true, true, &folder), B_OK);
	EXPECT_EQ(list_names(root)[2], "words") << "a new folder lists between . and Author";
}

TEST_F(readdir_test, buffer_and_count_rules)
{
	vfs_handle handle;
	ASSERT_EQ(vfs_opendir(vid, root, &handle), B_OK);
	char buffer[128];
	// A known pattern shows whether a refused call touched the buffer.
	std::memset(buffer, 0x5a, sizeof(buffer));
	int32 count = 1;
	// The ".." record needs just 29 bytes, so 97 is refused for the fixed minimum and not for the
	// record's own size.
	EXPECT_EQ(read_raw(handle, &count, buffer, 97), B_BAD_VALUE);
	EXPECT_EQ((unsigned char)buffer[0], 0x5a) << "nothing written";
	count = 0;
	EXPECT_EQ(read_raw(handle, &count, buffer, 98), B_BAD_VALUE);
	EXPECT_EQ(read_raw(handle, nullptr, buffer, 98), B_BAD_VALUE);
	count = 5;
	ASSERT_EQ(read_raw(handle, &count, buffer, 98), B_OK);
	EXPECT_EQ(count, 1) << "one record whatever is asked";
	// Three refused calls came before, yet the first record is still "..": a refusal must not move
	// the position.
	raw_entry dotdot = decode(buffer);
	EXPECT_EQ(dotdot.name, "..");
	EXPECT_EQ(dotdot.reclen, 29);
	// The call writes the number of records back into count, so it is set again before each read.
	count = 1;
	ASSERT_EQ(read_raw(handle, &count, buffer, 98), B_OK);
	EXPECT_EQ(decode(buffer).reclen, 28);
	EXPECT_EQ(decode(buffer).ino, root);
	count = 1;
	ASSERT_EQ(read_raw(handle, &count, buffer, 98), B_OK);
	raw_entry author = decode(buffer);
	EXPECT_EQ(author.name, "Author");
	EXPECT_EQ(author.reclen, 33);
	EXPECT_EQ(author.pino, root);
	EXPECT_EQ(vfs_closedir(vid, handle), B_OK);
}

TEST_F(readdir_test, a_69_character_name_fits_the_minimum_buffer)
{
	std::string name(69, 'q');
	ASSERT_EQ(vfs_mkdir(vid, root, name.c_str(), 0755), B_OK);
	vfs_handle handle;
	ASSERT_EQ(vfs_opendir(vid, root, &handle), B_OK);
	char buffer[98];
	// The new folder is the newest child and comes third, after the two dot entries. Each read
	// overwrites the buffer, which ends up holding the long name.
	for (int i = 0; i < 3; i++) {
		int32 count = 1;
		ASSERT_EQ(read_raw(handle, &count, buffer, sizeof(buffer)), B_OK);
	}
	EXPECT_EQ(decode(buffer).name, name);
	// 26 + 69 + 1 = 96, two bytes inside the 98-byte buffer.
	EXPECT_EQ(decode(buffer).reclen, 96);
	EXPECT_EQ(vfs_closedir(vid, handle), B_OK);
}

TEST_F(readdir_test, end_rewind_and_two_cookies)
{
	ASSERT_EQ(vfs_mkdir(vid, root, "empty", 0755), B_OK);
	int64 empty = lookup(root, "empty");
	EXPECT_EQ(list_names(empty), (std::vector<std::string>{"..", "."}));
	vfs_handle first, second;
	ASSERT_EQ(vfs_opendir(vid, empty, &first), B_OK);
	ASSERT_EQ(vfs_opendir(vid, empty, &second), B_OK);
	vfs_entry entry;
	bool end = false;
	// These two reads use up ".." and ".", all that an empty folder lists.
	for (int i = 0; i < 2; i++)
		ASSERT_EQ(vfs_readdir(vid, first, &entry, &end), B_OK);
	for (int i = 0; i < 3; i++) {
		ASSERT_EQ(vfs_readdir(vid, first, &entry, &end), B_OK);
		EXPECT_TRUE(end) << "the end answers B_OK with no record, again and again";
	}
	ASSERT_EQ(vfs_readdir(vid, second, &entry, &end), B_OK);
	EXPECT_EQ(entry.name, "..") << "each cookie has its own position";
	ASSERT_EQ(vfs_closedir(vid, second), B_OK);
	ASSERT_EQ(vfs_rewinddir(vid, first), B_OK);
	ASSERT_EQ(vfs_readdir(vid, first, &entry, &end), B_OK);
	EXPECT_FALSE(end);
	EXPECT_EQ(entry.name, "..");
	EXPECT_EQ(vfs_closedir(vid, first), B_OK);
}

TEST_F(readdir_test, a_file_is_no_folder)
{
	int64 readme = lookup(root, "README");
	// Counted after the lookup, so that any reference the lookup took is in both numbers.
	int32 references = vfs_reference_count(vid, readme);
	vfs_handle handle;
	EXPECT_EQ(vfs_opendir(vid, readme, &handle), B_NOT_A_DIRECTORY);
	EXPECT_EQ(handle.cookie, nullptr);
	EXPECT_EQ(vfs_reference_count(vid, readme), references) << "the refused open holds nothing";
}

struct parent_case {
	const char *entry;
	int64 ino, pino;
};

// Each entry names a node and that node's parent, also in a folder two levels down.
TEST_F(readdir_test, entries_of_a_nested_folder_carry_their_nodes_parents)
{
	ASSERT_EQ(vfs_mkdir(vid, root, "outer", 0755), B_OK);
	int64 outer = lookup(root, "outer");
	ASSERT_EQ(vfs_mkdir(vid, outer, "inner", 0755), B_OK);
	int64 inner = lookup(outer, "inner");
	ASSERT_EQ(vfs_mkdir(vid, inner, "leaf", 0755), B_OK);
	int64 leaf = lookup(inner, "leaf");
	const parent_case cases[] = {
		{"..", outer, root},
		{".", inner, outer},
		{"leaf", leaf, inner},
	};
	std::vector<vfs_entry> entries = list_entries(inner);
	// Must stop the test on a mismatch, since the loop indexes cases by the entries' positions.
	ASSERT_EQ(entries.size(), std::size(cases));
	for (size_t i = 0; i < entries.size(); i++) {
		EXPECT_EQ(entries[i].name, cases[i].entry);
		EXPECT_EQ(entries[i].ino, cases[i].ino) << cases[i].entry;
		EXPECT_EQ(entries[i].pino, cases[i].pino) << cases[i].entry;
	}
}

TEST_F(readdir_test, position_counts_from_the_head_of_the_list)
{
	ASSERT_EQ(vfs_mkdir(vid, root, "f", 0755), B_OK);
	int64 f = lookup(root, "f");
	ASSERT_EQ(vfs_mkdir(vid, f, "a", 0755), B_OK);
	vfs_handle handle;
	ASSERT_EQ(vfs_opendir(vid, f, &handle), B_OK);
	vfs_entry entry;
	bool end = false;
	// Reads "..", "." and "a", which leaves the position at 3.
	for (int i = 0; i < 3; i++)
		ASSERT_EQ(vfs_readdir(vid, handle, &entry, &end), B_OK);
	EXPECT_EQ(entry.name, "a");
	// The list becomes "..", ".", "b", "a", so position 3 is "a" once more, and "b" is passed over
	// unless the handle is rewound.
	ASSERT_EQ(vfs_mkdir(vid, f, "b", 0755), B_OK);
	ASSERT_EQ(vfs_readdir(vid, handle, &entry, &end), B_OK);
	EXPECT_EQ(entry.name, "a") << "a child made in between shifts the list by one";
	EXPECT_EQ(vfs_closedir(vid, handle), B_OK);
}
