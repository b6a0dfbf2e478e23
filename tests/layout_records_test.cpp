// The file manager's and text editor's byte records, read whole through the host
// and compared with records written out here field by field from their formats;
// then the properties that tie them together (record lengths, the rank column's
// hash word as sort attribute, the message checksum, the style runs' byte
// order), and the file manager's attribute hash itself.
#include <gtest/gtest.h>

#include "emul/vfs.h"
#include "fs/attrs_layout.h"
#include "host/status.h"
#include "helpers/byte_records.h"
#include "helpers/host_reads.h"
#include "helpers/volume_fixture.h"

namespace {

const uint32_t view_mode_list = 0x546C7374;  // 'Tlst'
// The fifth column record, the view state and the hash table at the end of the file all use this
// one value, so the tie between the sort attribute and the rank column is stated once.
const uint32_t rank_hash = 0x7C6FDE47;  // "SORVEX:order" with 'LONG'

// Both lengths leave out the terminating zero that cstr writes. Apart from the two texts a record
// takes 40 bytes: 12 for the first three words, 12 for the two floats and the alignment, 4 for the
// name length, 8 for hash and type, 2 for the flags and 2 for the terminators. "Title" with
// "META:title" thus gives 40 + 5 + 10 = 55.
void put_column(byte_builder &out, const std::string &title, float offset, float width,
	uint32_t alignment, const std::string &attr, uint32_t hash, uint32_t type, bool stat_field,
	bool editable)
{
	out.u32(0x4FF25652).u32(21).u32(uint32_t(title.size())).cstr(title);
	out.f32(offset).f32(width).u32(alignment);
	out.u32(uint32_t(attr.size())).cstr(attr).u32(hash).u32(type);
	out.u8(stat_field).u8(editable);
}

// Each column starts 15 units past the end of the one before it: 40 + 130 + 15 = 185, then 185 +
// 170 + 15 = 370. A changed width therefore shifts each offset after it. The five records take 55,
// 51, 57, 62 and 64 bytes, 289 together.
bytes expected_columns()
{
	byte_builder out;
	put_column(out, "Title", 40, 130, 0, "META:title", 0x77FB7D52, type_code::CSTR, false,
		true);
	put_column(out, "URL", 185, 170, 0, "META:url", 0xE35B5452, type_code::CSTR, false, true);
	put_column(out, "Keywords", 370, 130, 0, "META:keyw", 0xDBF3DC52, type_code::CSTR, false,
		true);
	put_column(out, "Modified", 515, 150, 0, "_stat/modified", 0x5D4B6D45, type_code::TIME,
		true, false);
	put_column(out, "Sorvex order", 680, 20, 1, "SORVEX:order", rank_hash, type_code::LONG,
		false, true);
	return out.result();
}

// Four words and four floats fill the first 32 bytes, so the sort attribute's hash lands at offset
// 32 and its type at 36, where the column walk test reads them. Two more words and the closing
// byte bring the record to 49.
bytes expected_view_state()
{
	return byte_builder()
		.u32(0x6F5EF552)
		.u32(10)
		.u32(view_mode_list)
		.u32(0)
		.f32(0)
		.f32(0)
		.f32(0)
		.f32(0)
		.u32(rank_hash)
		.u32(type_code::LONG)
		.u32(0)
		.u32(0)
		.u8(1)
		.result();
}

// The size word and the checksum are literals, so a changed field means working out both again.
// After the 17 bytes of header the five fields take 23, 23, 25, 33 and 30 bytes, and the closing
// zero makes 152.
bytes expected_volume_message()
{
	byte_builder out;
	out.chars("1BOF").u32(0x98000001).u32(152).u32(0).u8(0x01);
	out.u8(0x0F).u32(type_code::LONG).u8(4).u8(12).chars("creationDate").u32(1103620689);
	out.u8(0x0F).u32(type_code::LLNG).u8(8).u8(8).chars("capacity").u64(0);
	out.u8(0x0B).u32(type_code::CSTR).u8(8).u8(10).chars("deviceName").u32(1).cstr("").zeros(3);
	out.u8(0x0B).u32(type_code::CSTR).u8(16).u8(10).chars("volumeName");
	// The data size given for a text field covers the length word, the text with its terminator
	// and the padding: here 4 + 7 + 5 = 16, and 4 + 9 + 3 = 16 for the next field. The length word
	// itself counts the terminator but not the padding.
	out.u32(7).cstr("Sorvex").zeros(5);
	out.u8(0x0B).u32(type_code::CSTR).u8(16).u8(7).chars("fshName");
	out.u32(9).cstr("sorvexfs").zeros(3);
	out.u8(0);
	return out.result();
}

bytes expected_query_options()
{
	return byte_builder()
		.u8(0)
		.u8(0)
		.u8(0x06)
		.u8(0xEC)
		.u32(0)
		.u8(1)
		.zeros(3)
		.zeros(24)
		.result();
}

// The leading words and gaps come to 28 bytes, the count-like word makes 32, six floats follow and
// a last word closes the record at 60.
bytes expected_extended_icon_position()
{
	return byte_builder()
		.u32(0xFFFFFFFF)
		.u8(0)
		.u8(0)
		.zeros(2)
		.zeros(20)
		.u32(1)
		.f32(260)
		.f32(80)
		.f32(0)
		.f32(0)
		.f32(1279)
		.f32(1023)
		.u32(0xFFFFFFFF)
		.result();
}

bytes expected_icon_position()
{
	return byte_builder().u8(0).zeros(3).u64(1577048).f32(800).f32(560).result();
}

// This is the one record built big-endian. The header takes 12 bytes and its last word must equal
// the number of rows in the table below. Each run takes 148 bytes, 128 of them the two padded
// names, so five runs give 12 + 5 * 148 = 752.
bytes expected_text_styles()
{
	byte_builder out(byte_builder::big_endian);
	out.chars("Ali!").u32(0).u32(5);
	struct {
		uint32_t offset;
		float points;
		uint8_t red, green, blue;
	} runs[] = {
		{0, 14, 0, 0, 0},
		{40, 14, 0, 0, 255},
		{41, 14, 255, 0, 0},
		{42, 14, 0, 0, 0},
		{61, 10, 0, 0, 0},
	};
	for (const auto &run : runs) {
		out.u32(run.offset).padded("Swis721 BT", 64).padded("Roman", 64);
		out.f32(run.points).f32(90).u16(0).u8(run.red).u8(run.green).u8(run.blue).u8(255);
		out.u16(0);
	}
	return out.result();
}

class layout_records_test : public volume_test {
protected:
	void SetUp() override
	{
		// The base fixture has to run first, because vid and root, used on the next lines, come
		// from it.
		volume_test::SetUp();
		ASSERT_EQ(vfs_mkdir(vid, root, "folder", 0755), B_OK);
		folder = lookup(root, "folder");
		query_template = lookup(root, "Search Sorvex");
		readme = lookup(root, "README");
	}

	int64 folder = 0, query_template = 0, readme = 0;
};

TEST_F(layout_records_test, every_record_holds_exactly_its_bytes)
{
	struct {
		const char *what;
		int64 node;
		const char *name;
		uint32 type;
		bytes expected;
	} cases[] = {
		{"folder columns", folder, "_trk/columns_le", type_code::RAWT, expected_columns()},
		{"folder view state", folder, "_trk/viewstate_le", type_code::RAWT,
			expected_view_state()},
		{"folder view state under the empty name", folder, "", type_code::RAWT,
			expected_view_state()},
		{"template columns", query_template, "_trk/columns_le", type_code::RAWT,
			expected_columns()},
		{"template view state", query_template, "_trk/viewstate_le", type_code::RAWT,
			expected_view_state()},
		{"volume message", query_template, "_trk/qryvol1", type_code::MSGG,
			expected_volume_message()},
		{"query options", query_template, "_trk/qrymoreoptions_le", type_code::RAWT,
			expected_query_options()},
		{"extended icon position", query_template, "_trk/xtpinfo_le", type_code::RAWT,
			expected_extended_icon_position()},
		{"icon position", query_template, "_trk/pinfo_le", type_code::RAWT,
			expected_icon_position()},
		{"text styles", readme, "styles", type_code::RAWT, expected_text_styles()},
	};
	// A mismatch does not end the loop, so one run reports each record that differs, by its label.
	for (const auto &c : cases) {
		bytes stored = read_whole_attr(vid, c.node, c.name, c.type);
		EXPECT_EQ(stored, c.expected) << c.what;
	}
	// The sizes are checked on the builders and not on the stored bytes, so an edit that drops or
	// widens a field here shows up as a wrong size and not only as a mismatch with the volume.
	EXPECT_EQ(expected_columns().size(), 289u);
	EXPECT_EQ(expected_view_state().size(), 49u);
	EXPECT_EQ(expected_volume_message().size(), 152u);
	EXPECT_EQ(expected_query_options().size(), 36u);
	EXPECT_EQ(expected_extended_icon_position().size(), 60u);
	EXPECT_EQ(expected_icon_position().size(), 20u);
	EXPECT_EQ(expected_text_styles().size(), 752u);
}

TEST_F(layout_records_test, column_list_walks_to_its_end_in_five_records)
{
	bytes columns = read_whole_attr(vid, folder, "_trk/columns_le", type_code::RAWT);
	ASSERT_EQ(columns.size(), 289u);
	size_t at = 0;
	std::vector<std::string> attrs;
	std::vector<uint32_t> hashes;
	for (int column = 0; column < 5; column++) {
		// 40 bytes is the size of a record with empty texts, so this check covers the fixed reads
		// below. The later checks cover what the two lengths add, each made before the bytes are
		// touched.
		ASSERT_LE(at + 40, columns.size()) << "column " << column;
		EXPECT_EQ(le32_at(columns, at), 0x4FF25652u) << "column " << column;
		uint32_t title_length = le32_at(columns, at + 8);
		// Skips the three leading words, the title with its terminator, and the offset, width and
		// alignment. For the first record that is 12 + 5 + 1 + 12 = 30, which puts the name at 34
		// and its hash at 34 + 10 + 1 = 45.
		size_t name_length_at = at + 12 + title_length + 1 + 12;
		ASSERT_LE(name_length_at + 4, columns.size()) << "column " << column;
		uint32_t name_length = le32_at(columns, name_length_at);
		size_t name_at = name_length_at + 4;
		ASSERT_LE(name_at + name_length + 1 + 4, columns.size()) << "column " << column;
		attrs.push_back(std::string(columns.begin() + name_at,
			columns.begin() + name_at + name_length));
		hashes.push_back(le32_at(columns, name_at + name_length + 1));
		at += 40 + title_length + name_length;
	}
	// Landing exactly on the end shows that the lengths stored in the records add up to the
	// attribute's size, with no bytes left over.
	EXPECT_EQ(at, columns.size());
	EXPECT_EQ(attrs,
		(std::vector<std::string>{"META:title", "META:url", "META:keyw", "_stat/modified",
			"SORVEX:order"}));
	EXPECT_EQ(hashes,
		(std::vector<uint32_t>{0x77FB7D52, 0xE35B5452, 0xDBF3DC52, 0x5D4B6D45, rank_hash}));

	bytes view = read_whole_attr(vid, folder, "_trk/viewstate_le", type_code::RAWT);
	ASSERT_EQ(view.size(), 49u);
	EXPECT_EQ(le32_at(view, 32), hashes[4]) << "the view sorts by the rank column";
	EXPECT_EQ(le32_at(view, 36), type_code::LONG);
}

TEST_F(layout_records_test, volume_message_header_is_consistent)
{
	bytes message = read_whole_attr(vid, query_template, "_trk/qryvol1", type_code::MSGG);
	ASSERT_EQ(message.size(), 152u);
	EXPECT_EQ(le32_at(message, 8), message.size()) << "flattened size";
	// The sum takes the size and the following word as big-endian although they are stored
	// little-endian, then adds the byte at 16. The size 152 is stored as 98 00 00 00 and reads as
	// 0x98000000; adding 0 and 1 gives 0x98000001.
	EXPECT_EQ(le32_at(message, 4), be32_at(message, 8) + be32_at(message, 12) + message[16])
		<< "checksum";
}

TEST_F(layout_records_test, style_runs_are_big_endian)
{
	bytes styles = read_whole_attr(vid, readme, "styles", type_code::RAWT);
	ASSERT_EQ(styles.size(), 752u);
	EXPECT_EQ(std::string(styles.begin(), styles.begin() + 4), "Ali!");
	EXPECT_EQ(be32_at(styles, 4), 0u);
	EXPECT_EQ(be32_at(styles, 8), 5u);
	// The zero word at 4 reads the same in either order, so it is the 5 that tells them apart:
	// taken little-endian it would be 0x05000000.
	EXPECT_NE(le32_at(styles, 8), 5u);
}

TEST(layout_attr_hash, gives_the_file_managers_words)
{
	struct {
		const char *name;
		uint32 type;
		uint32 word;
	} cases[] = {
		{"META:title", type_code::CSTR, 0x77FB7D52},
		{"META:url", type_code::CSTR, 0xE35B5452},
		{"META:keyw", type_code::CSTR, 0xDBF3DC52},
		{"_stat/modified", type_code::TIME, 0x5D4B6D45},
		{"SORVEX:order", type_code::LONG, rank_hash},
	};
	for (const auto &c : cases)
		EXPECT_EQ(layout_attr_hash(c.name, c.type), c.word) << c.name;
}

}  // namespace
