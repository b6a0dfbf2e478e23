// File contents and status through the host: opening any node, reading the
// README at every kind of position, the refused writes, node status, volume
// status with only its own bytes written, and the cookie list as free_cookie
// reports it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "emul/testing/heap.h"
#include "emul/vfs.h"
#include "host/open_flags.h"
#include "host/status.h"
#include "helpers/byte_records.h"
#include "helpers/host_reads.h"
#include "helpers/volume_fixture.h"

namespace {

// Checks the volume's file operations at two levels. The vfs_ calls cover the ordinary path, with
// read_at joining open, read and close into one step. Direct calls through the operation table, on
// a node kept by held_node, make null arguments, raw status bytes and a skipped close possible.
// There a cookie goes from open to close and then to free_cookie, and the last two tests follow it
// through the volume's list of open cookies.
const size_t readme_size = 288;
// Size of the raw record the tests decode by offset: its last field starts at 448 and takes 32
// bytes, 448 + 32 = 480.
const size_t fs_info_size = 480;

class file_ops_test : public volume_test {
protected:
	// The base class goes first, because the lookup needs its mounted volume. A lookup result of 0
	// means the name was not found, and a fatal failure here keeps the test body from running.
	void SetUp() override
	{
		volume_test::SetUp();
		readme = lookup(root, "README");
		ASSERT_NE(readme, 0);
	}

	// A read through an open handle: status and the bytes delivered.
	int32 read_at(int64 id, int64 pos, size_t wanted, std::string *out)
	{
		vfs_handle handle;
		EXPECT_EQ(vfs_open(vid, id, 0, &handle), B_OK);
		// The spare byte keeps the buffer from being empty when the count is 0. The filling would
		// show up in the result if more bytes were reported than were written.
		std::string buffer(wanted + 1, '\x7F');
		// Goes in as the room available and comes back as the number of bytes delivered.
		size_t len = wanted;
		int32 status = vfs_read(vid, handle, pos, &buffer[0], &len);
		EXPECT_EQ(vfs_close(vid, handle), B_OK);
		EXPECT_LE(len, wanted);
		// Takes as many bytes as were reported, so a test that expects an empty string from a
		// refused read also checks that its length came back as 0.
		out->assign(buffer, 0, len);
		return status;
	}

	int64 readme = 0;
};

TEST_F(file_ops_test, readme_reads_at_every_kind_of_position)
{
	std::string whole;
	// Asks for more than the 288 bytes there are, so one read gives the whole text, from which the
	// rows below cut their expected pieces.
	ASSERT_EQ(read_at(readme, 0, 1000, &whole), B_OK);
	ASSERT_EQ(whole.size(), readme_size);
	// A position equal to the size is valid and reads nothing; 289 is the first one refused past
	// the end. A count that runs over is cut: from 280, a request for 100 gives 288 - 280 = 8
	// bytes.
	struct {
		const char *what;
		int64 pos;
		size_t wanted;
		int32 status;
		std::string bytes;
	} cases[] = {
		{"from the start, more than there is", 0, 1000, B_OK, whole},
		{"the first ten bytes", 0, 10, B_OK, whole.substr(0, 10)},
		{"the last 8 bytes", 280, 100, B_OK, whole.substr(280)},
		{"at the end: nothing, no error", 288, 10, B_OK, ""},
		{"one past the end", 289, 10, B_HOST_EFPOS, ""},
		{"before the start", -1, 10, B_HOST_EFPOS, ""},
		{"far past the end", int64(1) << 40, 10, B_HOST_EFPOS, ""},
		{"a count of 0", 5, 0, B_OK, ""},
	};
	for (const auto &c : cases) {
		std::string got;
		EXPECT_EQ(status_name(read_at(readme, c.pos, c.wanted, &got)),
			status_name(c.status))
			<< c.what;
		EXPECT_EQ(got, c.bytes) << c.what;
	}
}

TEST_F(file_ops_test, nodes_without_contents_open_but_refuse_reading)
{
	ASSERT_EQ(vfs_mkdir(vid, root, "folder", 0755), B_OK);
	// The position is judged before the missing contents. These nodes have size 0, so position 0
	// passes and meets B_HOST_ENOSYS, while 1 and -1 already fail with B_HOST_EFPOS.
	struct {
		const char *node;
		int64 pos;
		int32 status;
	} cases[] = {
		{"Author", 0, B_HOST_ENOSYS},
		{"Author", 1, B_HOST_EFPOS},
		{"Search Sorvex", 0, B_HOST_ENOSYS},
		{"Search Sorvex", -1, B_HOST_EFPOS},
		{"folder", 0, B_HOST_ENOSYS},
		{".", 0, B_HOST_ENOSYS},
	};
	for (const auto &c : cases) {
		std::string got;
		EXPECT_EQ(status_name(read_at(lookup(root, c.node), c.pos, 10, &got)),
			status_name(c.status))
			<< c.node << " at " << c.pos;
		EXPECT_EQ(got, "") << c.node;
	}
}

TEST_F(file_ops_test, writing_is_refused_with_nothing_written)
{
	vfs_handle handle;
	ASSERT_EQ(vfs_open(vid, readme, B_HOST_O_RDWR, &handle), B_OK)
		<< "an open for writing succeeds";
	// Starts above 0 so that the 0 expected afterwards must have been set by the refused write.
	size_t len = 10;
	EXPECT_EQ(status_name(vfs_write(vid, handle, 0, "0123456789", &len)),
		status_name(B_HOST_ENOSYS));
	EXPECT_EQ(len, 0u);
	EXPECT_EQ(vfs_close(vid, handle), B_OK);
	std::string text;
	// Reads the same ten bytes the write aimed at, through a new handle, to show that the text is
	// unchanged.
	ASSERT_EQ(read_at(readme, 0, 10, &text), B_OK);
	EXPECT_EQ(text, "Welcome to");

	vfs_stat st = {};
	EXPECT_EQ(status_name(vfs_write_stat(vid, readme, st, 0xFF)), status_name(B_HOST_ENOSYS));
	held_node node(vid, readme);
	alignas(8) uint8_t info[fs_info_size] = {};
	EXPECT_EQ(status_name(vfs_ops(vid)->wfsstat(node.volume, reinterpret_cast<fs_info *>(info),
			  0xFF)),
		status_name(B_HOST_ENOSYS));
}

TEST_F(file_ops_test, node_status_reports_the_volume_id_and_the_readme_size)
{
	// The README's size has to agree with the end position that reads use, 288; the nodes that
	// refuse reading report 0.
	struct {
		const char *node;
		uint32 mode;
		int64 size;
	} cases[] = {
		{"README", 0x8124, 288},
		{"Search Sorvex", 0x8124, 0},
		{"Author", 0x8124, 0},
		{".", 0x41FF, 0},
	};
	for (const auto &c : cases) {
		int64 id = lookup(root, c.node);
		vfs_stat st;
		ASSERT_EQ(vfs_stat_node(vid, id, &st), B_OK) << c.node;
		EXPECT_EQ(st.mode, c.mode) << c.node;
		EXPECT_EQ(st.size, c.size) << c.node;
		EXPECT_EQ(st.dev, vid) << c.node;
		EXPECT_EQ(st.ino, id) << c.node;
		EXPECT_EQ(st.blksize, 1024u) << c.node;
	}
}

TEST_F(file_ops_test, null_arguments_are_refused)
{
	const fs_operation_table *ops = vfs_ops(vid);
	held_node node(vid, readme);
	void *cookie = nullptr;
	char buffer[16];
	size_t len = sizeof(buffer);
	EXPECT_EQ(ops->open(node.volume, nullptr, 0, &cookie), B_BAD_VALUE);
	EXPECT_EQ(ops->open(node.volume, node.node, 0, nullptr), B_BAD_VALUE);
	// The address of the local variable is no cookie from open. It serves as a non-null argument,
	// which works because the null one is refused before the cookie is used.
	EXPECT_EQ(ops->close(nullptr, node.node, &cookie), B_BAD_VALUE);
	EXPECT_EQ(ops->close(node.volume, nullptr, &cookie), B_BAD_VALUE);
	EXPECT_EQ(ops->close(node.volume, node.node, nullptr), B_BAD_VALUE);
	// The buffer's 16 bytes cannot hold a struct stat, so the null node has to be refused before
	// anything is stored.
	EXPECT_EQ(ops->rstat(node.volume, nullptr, reinterpret_cast<struct stat *>(buffer)),
		B_BAD_VALUE);
	EXPECT_EQ(ops->rstat(node.volume, node.node, nullptr), B_BAD_VALUE);
	EXPECT_EQ(ops->read(node.volume, node.node, nullptr, 0, nullptr, &len), B_BAD_VALUE);
	EXPECT_EQ(ops->read(node.volume, node.node, nullptr, 0, buffer, nullptr), B_BAD_VALUE);
	EXPECT_EQ(ops->rfsstat(node.volume, nullptr), B_BAD_VALUE);
	// Unlike read, write gives B_HOST_ENOSYS even when the length pointer is null, so it must not
	// store through that pointer unchecked.
	EXPECT_EQ(ops->write(node.volume, node.node, nullptr, 0, buffer, nullptr), B_HOST_ENOSYS);
}

// The record is decoded by offset; bytes past the three names' NULs keep the
// caller's filling.
TEST_F(file_ops_test, volume_status_right_after_mount)
{
	held_node node(vid, root);
	alignas(8) uint8_t info[fs_info_size];
	std::memset(info, 0xAA, sizeof(info));
	ASSERT_EQ(vfs_ops(vid)->rfsstat(node.volume, reinterpret_cast<fs_info *>(info)), B_OK);
	// The first fields follow each other without padding: 4 bytes for the volume id, 8 for the
	// root id from offset 4, and 4 more from 12, which brings the block size to 16.
	EXPECT_EQ(int32(le32_at(info, 0)), vid);
	EXPECT_EQ(int64(le64_at(info, 4)), root);
	EXPECT_EQ(le32_at(info, 12), 0x70004u);
	EXPECT_EQ(le64_at(info, 16), 1024u) << "block size";
	EXPECT_EQ(le64_at(info, 24), 1024u) << "io size";
	EXPECT_EQ(le64_at(info, 32), 0u) << "total blocks";
	EXPECT_EQ(le64_at(info, 40), 0u) << "free blocks";
	EXPECT_EQ(le64_at(info, 48), 5000u) << "total nodes";
	EXPECT_EQ(le64_at(info, 56), 4u) << "free nodes: the root and the three built-in entries";
	// The lengths count the closing NUL. "Sorvex" takes 7 bytes from 192, so the untouched filling
	// starts at 192 + 7 = 199; the empty device name still writes one byte.
	struct {
		const char *field;
		size_t offset, size;
		std::string written;
	} names[] = {
		{"device name", 64, 128, std::string("", 1)},
		{"volume name", 192, 256, std::string("Sorvex", 7)},
		{"file system name", 448, 32, std::string("sorvexfs", 9)},
	};
	for (const auto &name : names) {
		EXPECT_EQ(std::string(reinterpret_cast<char *>(info) + name.offset,
				  name.written.size()),
			name.written)
			<< name.field;
		for (size_t i = name.written.size(); i < name.size; i++)
			ASSERT_EQ(info[name.offset + i], 0xAA) << name.field << " byte " << i;
	}
}

TEST_F(file_ops_test, free_nodes_follows_the_nodes_in_use)
{
	vfs_fs_info info;
	ASSERT_EQ(vfs_fs_stat(vid, &info), B_OK);
	EXPECT_EQ(info.free_nodes, 4);
	ASSERT_EQ(vfs_mkdir(vid, root, "one", 0755), B_OK);
	ASSERT_EQ(vfs_mkdir(vid, root, "two", 0755), B_OK);
	ASSERT_EQ(vfs_fs_stat(vid, &info), B_OK);
	// The figure grows with each node made: 4 after mount, 4 + 2 = 6 with both folders, and 5 once
	// one is removed, while the total stays at 5000.
	EXPECT_EQ(info.free_nodes, 6);
	ASSERT_EQ(vfs_rmdir(vid, root, "one"), B_OK);
	ASSERT_EQ(vfs_fs_stat(vid, &info), B_OK);
	EXPECT_EQ(info.free_nodes, 5);
	EXPECT_EQ(info.total_nodes, 5000);
	EXPECT_EQ(info.volume_name, "Sorvex");
	EXPECT_EQ(info.fsh_name, "sorvexfs");
	EXPECT_EQ(info.device_name, "");
}

// free_cookie hands back the list's answer for the cookie: absent with others
// still open, absent from an empty list, or present when close was skipped.
TEST_F(file_ops_test, free_cookie_reports_what_the_list_held)
{
	const fs_operation_table *ops = vfs_ops(vid);
	held_node node(vid, readme);
	void *first = nullptr, *second = nullptr, *unclosed = nullptr;
	ASSERT_EQ(ops->open(node.volume, node.node, 0, &first), B_OK);
	ASSERT_EQ(ops->open(node.volume, node.node, 0, &second), B_OK);
	ASSERT_NE(first, second);

	// Takes the cookie off the list but leaves it allocated; free_cookie releases the memory, so
	// the pointer stays usable between the two calls.
	EXPECT_EQ(ops->close(node.volume, node.node, first), B_OK);
	EXPECT_EQ(status_name(ops->free_cookie(node.volume, node.node, first)),
		status_name(B_ENTRY_NOT_FOUND));
	// With the second cookie gone as well the list is empty, which changes the answer from
	// B_ENTRY_NOT_FOUND to B_BAD_VALUE.
	EXPECT_EQ(ops->close(node.volume, node.node, second), B_OK);
	EXPECT_EQ(status_name(ops->free_cookie(node.volume, node.node, second)),
		status_name(B_BAD_VALUE));

	// No close follows, so the cookie is still listed when free_cookie looks for it.
	ASSERT_EQ(ops->open(node.volume, node.node, 0, &unclosed), B_OK);
	EXPECT_EQ(status_name(ops->free_cookie(node.volume, node.node, unclosed)),
		status_name(B_OK));
	// Every cookie was freed whatever the status: the fixture checks the heap.
}

TEST_F(file_ops_test, open_out_of_memory_links_no_cookie)
{
	const fs_operation_table *ops = vfs_ops(vid);
	held_node node(vid, readme);
	void *cookie = nullptr;
	// Makes the next allocation fail, so the node has to be held before this point for the fault
	// to reach open.
	heap_fail_nth(1);
	EXPECT_EQ(status_name(ops->open(node.volume, node.node, 0, &cookie)),
		status_name(B_NO_MEMORY));
	heap_fail_nth(0);
	EXPECT_EQ(cookie, nullptr);
	ASSERT_EQ(ops->open(node.volume, node.node, 0, &cookie), B_OK);
	EXPECT_EQ(ops->close(node.volume, node.node, cookie), B_OK);
	// A leftover entry would make the list non-empty, and the answer would then be
	// B_ENTRY_NOT_FOUND, as in the test above.
	EXPECT_EQ(status_name(ops->free_cookie(node.volume, node.node, cookie)),
		status_name(B_BAD_VALUE))
		<< "the list is empty again: the failed open left nothing on it";
}

}  // namespace
