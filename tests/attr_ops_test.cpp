// Attribute access through the host: the attribute directory of every kind of
// node with its entry records, lookups with types and positions, and the
// refusal of every change. Records too small for the emulated host's buffers
// go through the operation table with raw buffers decoded by offset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "emul/testing/heap.h"
#include "emul/vfs.h"
#include "host/status.h"
#include "helpers/byte_records.h"
#include "helpers/host_reads.h"
#include "helpers/volume_fixture.h"

namespace {

// Offsets of the host's directory-entry record.
const size_t dirent_dev = 0, dirent_pdev = 4, dirent_ino = 8, dirent_pino = 16, dirent_reclen = 24,
	     dirent_name = 26;

// Adds the id of the built-in README to the mounted volume, as the file that most tests here read
// attributes from.
class attr_ops_test : public volume_test {
protected:
	void SetUp() override
	{
		volume_test::SetUp();
		readme = lookup(root, "README");
		// A fatal failure in SetUp makes the framework skip the test body, so no test runs with id
		// 0.
		ASSERT_NE(readme, 0);
	}

	// What one read left behind: its status, the count as the call changed it, and the bytes that
	// count claims were delivered.
	struct read_result {
		int32 status;
		size_t len;
		std::string bytes;
	};

	read_result read_attr(int64 id, const char *name, uint32 type, int64 pos, size_t wanted)
	{
		// The extra byte gives the call a real address even when 0 bytes are wanted. The 0x7F
		// filler occurs in no expected value, so a count that claims more than was written shows
		// up in the bytes.
		std::string buffer(wanted + 1, '\x7F');
		size_t len = wanted;
		int32 status = vfs_read_attr(vid, id, name, type, &buffer[0], &len, pos);
		// Clamping to the wanted length keeps the filler's spare byte out of the result if the
		// call reports too large a count; the count itself is returned unclamped for the test to
		// check.
		return {status, len, buffer.substr(0, std::min(len, wanted))};
	}

	int64 readme = 0;
};

TEST_F(attr_ops_test, read_attr_answers_by_name_type_and_position)
{
	// The value is "text/plain" with its NUL, 11 bytes in all. Three bytes from position 4 are
	// "/pl", and five asked for at position 10 give the NUL alone. Position 11 is already an
	// error, not a successful read of 0 bytes. The failing rows expect the count to be set to 0.
	struct {
		const char *what;
		const char *name;
		uint32 type;
		int64 pos;
		size_t wanted;
		int32 status;
		size_t len;
		std::string bytes;
	} cases[] = {
		{"whole value", "BEOS:TYPE", type_code::MIMS, 0, 64, B_OK, 11,
			std::string("text/plain", 11)},
		{"inside the value", "BEOS:TYPE", type_code::MIMS, 4, 3, B_OK, 3, "/pl"},
		{"last byte", "BEOS:TYPE", type_code::MIMS, 10, 5, B_OK, 1, std::string(1, '\0')},
		{"wrong type", "BEOS:TYPE", type_code::CSTR, 0, 64, B_ENTRY_NOT_FOUND, 0, ""},
		{"type 0 is no wildcard", "BEOS:TYPE", 0, 0, 64, B_ENTRY_NOT_FOUND, 0, ""},
		{"position at the size", "BEOS:TYPE", type_code::MIMS, 11, 64, B_ENTRY_NOT_FOUND, 0,
			""},
		{"negative position", "BEOS:TYPE", type_code::MIMS, -1, 64, B_ENTRY_NOT_FOUND, 0,
			""},
		{"unknown name", "META:title", type_code::CSTR, 0, 64, B_ENTRY_NOT_FOUND, 0, ""},
		{"case counts", "beos:type", type_code::MIMS, 0, 64, B_ENTRY_NOT_FOUND, 0, ""},
		{"a count of 0", "BEOS:TYPE", type_code::MIMS, 0, 0, B_BAD_VALUE, 0, ""},
	};
	for (const auto &c : cases) {
		read_result got = read_attr(readme, c.name, c.type, c.pos, c.wanted);
		EXPECT_EQ(status_name(got.status), status_name(c.status)) << c.what;
		EXPECT_EQ(got.len, c.len) << c.what;
		EXPECT_EQ(got.bytes, c.bytes) << c.what;
	}
}

TEST_F(attr_ops_test, null_arguments_are_refused_before_any_lookup)
{
	const fs_operation_table *ops = vfs_ops(vid);
	held_node node(vid, readme);
	char buffer[16];
	size_t len = sizeof(buffer);
	void *cookie = nullptr;
	alignas(8) uint8_t info[12];
	// The pattern makes a write by one of the refused stat calls visible in the check at the end.
	std::memset(info, 0xAA, sizeof(info));
	attr_info *raw_info = reinterpret_cast<attr_info *>(info);
	// The calls run while the array is being initialised, in the order written, and share the same
	// count, buffer and record. The loop afterwards only compares the statuses they returned.
	struct {
		const char *what;
		int32 status;
	} cases[] = {
		{"read, no node",
			ops->read_attr(node.volume, nullptr, "BEOS:TYPE", type_code::MIMS, buffer,
				&len, 0)},
		{"read, no name",
			ops->read_attr(node.volume, node.node, nullptr, type_code::MIMS, buffer,
				&len, 0)},
		{"read, no buffer",
			ops->read_attr(node.volume, node.node, "BEOS:TYPE", type_code::MIMS,
				nullptr, &len, 0)},
		{"read, no count",
			ops->read_attr(node.volume, node.node, "BEOS:TYPE", type_code::MIMS, buffer,
				nullptr, 0)},
		{"stat, no node", ops->stat_attr(node.volume, nullptr, "BEOS:TYPE", raw_info)},
		{"stat, no name", ops->stat_attr(node.volume, node.node, nullptr, raw_info)},
		{"stat, no record", ops->stat_attr(node.volume, node.node, "BEOS:TYPE", nullptr)},
		{"open, no node", ops->open_attrdir(node.volume, nullptr, &cookie)},
		{"open, nowhere to put the cookie",
			ops->open_attrdir(node.volume, node.node, nullptr)},
	};
	for (const auto &c : cases)
		EXPECT_EQ(status_name(c.status), status_name(B_BAD_VALUE)) << c.what;
	// This holds for the read calls above that were given the count: a null argument leaves it at
	// 16, whereas a read refused for its name or position sets it to 0.
	EXPECT_EQ(len, sizeof(buffer)) << "the count is untouched";
	EXPECT_EQ(info[0], 0xAA) << "the status record is untouched";
}

TEST_F(attr_ops_test, stat_attr_fills_type_and_size_or_leaves_the_record)
{
	held_node node(vid, readme);
	alignas(8) uint8_t info[12];
	std::memset(info, 0xAA, sizeof(info));
	attr_info *raw_info = reinterpret_cast<attr_info *>(info);
	ASSERT_EQ(vfs_ops(vid)->stat_attr(node.volume, node.node, "styles", raw_info), B_OK);
	// The type takes the first 4 bytes and the size the 8 after it, with no padding between them,
	// which is how the record comes to 12 bytes. 752 is the length of the README's "styles" value.
	EXPECT_EQ(le32_at(info, 0), 0x52415754u) << "'RAWT'";
	EXPECT_EQ(le64_at(info, 4), 752u);

	// Refilling wipes out the first answer, so that the comparison of all 12 bytes below proves
	// the failed call wrote nothing.
	std::memset(info, 0xAA, sizeof(info));
	EXPECT_EQ(status_name(vfs_ops(vid)->stat_attr(node.volume, node.node, "nowhere", raw_info)),
		status_name(B_ENTRY_NOT_FOUND));
	EXPECT_EQ(bytes(info, info + sizeof(info)), bytes(sizeof(info), 0xAA));
}

TEST_F(attr_ops_test, changes_are_refused_and_change_nothing)
{
	// The count goes in as the bytes offered and comes back as the bytes written, so a refused
	// write has to turn 4 into 0.
	size_t len = 4;
	EXPECT_EQ(status_name(vfs_write_attr(vid, readme, "BEOS:TYPE", type_code::MIMS, "text",
			  &len, 0)),
		status_name(B_HOST_ENOSYS));
	EXPECT_EQ(len, 0u);
	// The refused write above left 0 here, so the count is set again before the next call.
	len = 4;
	EXPECT_EQ(status_name(vfs_write_attr(vid, readme, "new", type_code::CSTR, "abc", &len, 0)),
		status_name(B_HOST_ENOSYS));
	EXPECT_EQ(len, 0u);
	EXPECT_EQ(status_name(vfs_remove_attr(vid, readme, "BEOS:TYPE")),
		status_name(B_HOST_ENOSYS));
	EXPECT_EQ(status_name(vfs_rename_attr(vid, readme, "BEOS:TYPE", "other")),
		status_name(B_HOST_ENOSYS));

	// The old value must still be readable in full, and neither the name offered for writing nor
	// the rename's target may exist now.
	EXPECT_EQ(read_attr(readme, "BEOS:TYPE", type_code::MIMS, 0, 64).bytes,
		std::string("text/plain", 11));
	uint32 type = 0;
	int64 size = 0;
	EXPECT_EQ(vfs_stat_attr(vid, readme, "new", &type, &size), B_ENTRY_NOT_FOUND);
	EXPECT_EQ(vfs_stat_attr(vid, readme, "other", &type, &size), B_ENTRY_NOT_FOUND);
}

TEST_F(attr_ops_test, folder_listing_ends_with_the_empty_name)
{
	ASSERT_EQ(vfs_mkdir(vid, root, "folder", 0755), B_OK);
	int64 folder = lookup(root, "folder");
	std::vector<vfs_entry> entries = list_attrs(vid, folder);
	ASSERT_EQ(entries.size(), 4u);
	// The fourth name is empty and still arrives as an entry of its own, so a reader must tell the
	// end of the list by the end flag and not by an empty name.
	const char *names[] = {"BEOS:TYPE", "_trk/columns_le", "_trk/viewstate_le", ""};
	for (size_t i = 0; i < entries.size(); i++) {
		EXPECT_EQ(entries[i].name, names[i]);
		// The name starts at byte 26 and is followed by its NUL, hence 27 plus its length: 36 for
		// "BEOS:TYPE" and 27 for the empty name.
		EXPECT_EQ(entries[i].reclen, 27 + std::strlen(names[i])) << names[i];
		EXPECT_EQ(entries[i].dev, vid);
		EXPECT_EQ(entries[i].pdev, vid);
		EXPECT_EQ(entries[i].ino, folder) << "the node's own id";
		EXPECT_EQ(entries[i].pino, root) << "its folder's id";
	}
}

TEST_F(attr_ops_test, entries_carry_the_node_and_its_folder)
{
	ASSERT_EQ(vfs_mkdir(vid, root, "outer", 0755), B_OK);
	int64 outer = lookup(root, "outer");
	ASSERT_EQ(vfs_mkdir(vid, outer, "inner", 0755), B_OK);
	int64 inner = lookup(outer, "inner");
	// The root stands as its own parent. The nested folder shows that the parent id is the direct
	// folder's and not simply the root's.
	struct {
		const char *what;
		int64 id, parent;
	} cases[] = {
		{"the root has no folder", root, root},
		{"a built-in entry", readme, root},
		{"a nested folder", inner, outer},
	};
	for (const auto &c : cases) {
		std::vector<vfs_entry> entries = list_attrs(vid, c.id);
		ASSERT_FALSE(entries.empty()) << c.what;
		EXPECT_EQ(entries[0].ino, c.id) << c.what;
		EXPECT_EQ(entries[0].pino, c.parent) << c.what;
	}
}

// A listing opened before its node is unlinked goes on, and names the root as
// the folder once the node has none.
TEST_F(attr_ops_test, listing_of_an_unlinked_node_names_the_root)
{
	ASSERT_EQ(vfs_mkdir(vid, root, "outer", 0755), B_OK);
	int64 outer = lookup(root, "outer");
	ASSERT_EQ(vfs_mkdir(vid, outer, "inner", 0755), B_OK);
	int64 inner = lookup(outer, "inner");
	vfs_handle handle;
	ASSERT_EQ(vfs_open_attrdir(vid, inner, &handle), B_OK);
	vfs_entry entry;
	bool end = false;
	ASSERT_EQ(vfs_read_attrdir(vid, handle, &entry, &end), B_OK);
	EXPECT_EQ(entry.pino, outer);
	ASSERT_EQ(vfs_rmdir(vid, outer, "inner"), B_OK);
	// The first read consumed "BEOS:TYPE", so getting "_trk/columns_le" here shows that the
	// position survived the removal. Only the parent id changes, from the outer folder to the
	// root.
	ASSERT_EQ(vfs_read_attrdir(vid, handle, &entry, &end), B_OK);
	ASSERT_FALSE(end);
	EXPECT_EQ(entry.name, "_trk/columns_le");
	EXPECT_EQ(entry.pino, root);
	EXPECT_EQ(vfs_close_attrdir(vid, handle), B_OK);
}

TEST_F(attr_ops_test, open_attrdir_serves_files_unlike_opendir)
{
	vfs_handle handle;
	EXPECT_EQ(status_name(vfs_opendir(vid, readme, &handle)), status_name(B_NOT_A_DIRECTORY));
	// The refused vfs_opendir opened nothing, so the same handle can be used again without a close
	// in between.
	ASSERT_EQ(vfs_open_attrdir(vid, readme, &handle), B_OK);
	EXPECT_EQ(vfs_close_attrdir(vid, handle), B_OK);
}

// Buffer sizes, counts, the end of the list and rewinding, on raw records.
TEST_F(attr_ops_test, read_attrdir_writes_one_record_per_call)
{
	const fs_operation_table *ops = vfs_ops(vid);
	held_node node(vid, readme);
	void *cookie = nullptr;
	ASSERT_EQ(ops->open_attrdir(node.volume, node.node, &cookie), B_OK);
	alignas(8) uint8_t buffer[128];
	auto raw = [&]() { return reinterpret_cast<dirent *>(buffer); };
	// Reads up to the NUL at the name's offset, so it is meaningful only after a call that wrote a
	// record.
	auto name = [&]() { return std::string(reinterpret_cast<char *>(buffer) + dirent_name); };

	// A valid count with a 97-byte buffer is refused, and below so is a count of 0 with 98 bytes,
	// the smallest size accepted here. Each call breaks just one of the two rules.
	int32 count = 1;
	std::memset(buffer, 0xAA, sizeof(buffer));
	EXPECT_EQ(ops->read_attrdir(node.volume, node.node, cookie, &count, raw(), 97),
		B_BAD_VALUE);
	EXPECT_EQ(buffer[0], 0xAA) << "nothing written into a 97-byte buffer";
	count = 0;
	EXPECT_EQ(ops->read_attrdir(node.volume, node.node, cookie, &count, raw(), 98),
		B_BAD_VALUE);

	// The first record still comes out here, so neither refused call moved the listing on.
	count = 5;
	ASSERT_EQ(ops->read_attrdir(node.volume, node.node, cookie, &count, raw(), 98), B_OK);
	EXPECT_EQ(count, 1) << "one record whatever the count asked";
	EXPECT_EQ(name(), "BEOS:TYPE");
	EXPECT_EQ(int32(le32_at(buffer, dirent_dev)), vid);
	EXPECT_EQ(int32(le32_at(buffer, dirent_pdev)), vid);
	EXPECT_EQ(int64(le64_at(buffer, dirent_ino)), readme);
	EXPECT_EQ(int64(le64_at(buffer, dirent_pino)), root);
	EXPECT_EQ(le16_at(buffer, dirent_reclen), 27 + 9);

	std::vector<std::string> rest;
	// The end is reported as B_OK with a count of 0, so the count has to be set to 1 before each
	// call. The guard stops the loop if the end never comes; four more records are expected.
	for (int guard = 0; guard < 10; guard++) {
		count = 1;
		ASSERT_EQ(ops->read_attrdir(node.volume, node.node, cookie, &count, raw(), 98),
			B_OK);
		if (count == 0)
			break;
		rest.push_back(name());
	}
	EXPECT_EQ(rest, (std::vector<std::string>{"be:encoding", "alignment", "wrap", "styles"}));
	count = 1;
	EXPECT_EQ(ops->read_attrdir(node.volume, node.node, cookie, &count, raw(), 98), B_OK);
	EXPECT_EQ(count, 0) << "the end stays the end";

	// Rewinding works on a listing that has already reached its end, and the next read starts
	// again with the first record.
	EXPECT_EQ(ops->rewind_attrdir(node.volume, node.node, cookie), B_OK);
	count = 1;
	ASSERT_EQ(ops->read_attrdir(node.volume, node.node, cookie, &count, raw(), 98), B_OK);
	EXPECT_EQ(count, 1);
	EXPECT_EQ(name(), "BEOS:TYPE");

	// In the operation table closing and freeing are two steps, and the cookie is passed to both,
	// in this order.
	EXPECT_EQ(ops->close_attrdir(node.volume, node.node, cookie), B_OK);
	EXPECT_EQ(ops->free_attrdircookie(node.volume, node.node, cookie), B_OK);
}

// Two listings of one node keep their own positions; closing one leaves the
// other on the node's list, which a file cookie's release then reports.
TEST_F(attr_ops_test, two_listings_keep_their_own_positions)
{
	vfs_handle first, second;
	ASSERT_EQ(vfs_open_attrdir(vid, readme, &first), B_OK);
	ASSERT_EQ(vfs_open_attrdir(vid, readme, &second), B_OK);
	vfs_entry entry;
	bool end = false;
	ASSERT_EQ(vfs_read_attrdir(vid, first, &entry, &end), B_OK);
	// The second read moves only the first listing on, so the two handles now stand at different
	// records.
	ASSERT_EQ(vfs_read_attrdir(vid, first, &entry, &end), B_OK);
	EXPECT_EQ(entry.name, "be:encoding");
	ASSERT_EQ(vfs_read_attrdir(vid, second, &entry, &end), B_OK);
	EXPECT_EQ(entry.name, "BEOS:TYPE");
	EXPECT_EQ(vfs_close_attrdir(vid, first), B_OK);

	const fs_operation_table *ops = vfs_ops(vid);
	held_node node(vid, readme);
	void *file = nullptr;
	ASSERT_EQ(ops->open(node.volume, node.node, 0, &file), B_OK);
	// The file is closed before its cookie is freed. It is the freeing that returns
	// B_ENTRY_NOT_FOUND while the second listing is open.
	ASSERT_EQ(ops->close(node.volume, node.node, file), B_OK);
	EXPECT_EQ(status_name(ops->free_cookie(node.volume, node.node, file)),
		status_name(B_ENTRY_NOT_FOUND))
		<< "the second listing is still on the list";
	EXPECT_EQ(vfs_close_attrdir(vid, second), B_OK);
}

TEST_F(attr_ops_test, open_attrdir_out_of_memory)
{
	held_node node(vid, readme);
	void *cookie = nullptr;
	// Makes the next allocation fail. The failure is switched off with 0 right after the call, so
	// that later allocations are not affected.
	heap_fail_nth(1);
	EXPECT_EQ(status_name(vfs_ops(vid)->open_attrdir(node.volume, node.node, &cookie)),
		status_name(B_NO_MEMORY));
	heap_fail_nth(0);
	EXPECT_EQ(cookie, nullptr);
}

// Listings, lookups and file reads on several threads while folders come and
// go beside them: every answer stays whole (the sanitizer builds watch the rest).
TEST_F(attr_ops_test, readers_run_beside_creation_and_removal)
{
	const int rounds = 200;
	std::vector<std::thread> threads;
	threads.emplace_back([&] {
		for (int i = 0; i < rounds; i++) {
			// Each round removes the folder before the next one makes it again, so this thread
			// adds at most one node at a time.
			EXPECT_EQ(vfs_mkdir(vid, root, "churn", 0755), B_OK);
			EXPECT_EQ(vfs_rmdir(vid, root, "churn"), B_OK);
		}
	});
	for (int reader = 0; reader < 2; reader++) {
		threads.emplace_back([&] {
			for (int i = 0; i < rounds; i++) {
				std::vector<vfs_entry> entries = list_attrs(vid, readme);
				EXPECT_EQ(entries.size(), 5u);
				EXPECT_EQ(read_attr(readme, "BEOS:TYPE", type_code::MIMS, 0, 64)
						  .len,
					11u);
			}
		});
	}
	threads.emplace_back([&] {
		for (int i = 0; i < rounds; i++) {
			EXPECT_EQ(read_file(vid, readme).size(), 288u);
			vfs_fs_info info;
			EXPECT_EQ(vfs_fs_stat(vid, &info), B_OK);
			// The churned folder is the only node that comes and goes, so the free count can take
			// just two values, 5 without it and 4 with it.
			EXPECT_GE(info.free_nodes, 4);
			EXPECT_LE(info.free_nodes, 5);
		}
	});
	// The threads use locals of this test by reference, so all of them must end before it returns.
	for (std::thread &thread : threads)
		thread.join();
}

}  // namespace
