// The root's built-in entries after mount, the attribute tables of every kind of
// node the host can reach (names, types, sizes, order and values), the root's
// icons and the README text with its style runs, all read through the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "emul/heap.h"
#include "emul/testing/heap.h"
#include "emul/vfs.h"
#include "fs/fs_entry.h"
#include "host/status.h"
#include "helpers/byte_records.h"
#include "helpers/host_reads.h"
#include "helpers/volume_fixture.h"

namespace {

// One expected attribute. The order of the rows in a table is checked as well as their contents.
struct attr_row {
	const char *name;
	uint32 type;
	int64 size;  // 0: a string whose size is its length + 1
};

// Sizes of strings include the NUL: "application/x-vnd.Be-directory" has 30 characters and is
// stored as 31 bytes. The icons hold one byte per pixel, 16 * 16 = 256 and 32 * 32 = 1024.
const std::vector<attr_row> root_table = {
	{"BEOS:TYPE", type_code::MIMS, 31},
	{"BEOS:M:STD_ICON", type_code::MICN, 256},
	{"BEOS:L:STD_ICON", type_code::ICON, 1024},
};

// The last row has an empty name on purpose: the listing returns it as an entry and it can be
// looked up by that name.
const std::vector<attr_row> folder_table = {
	{"BEOS:TYPE", type_code::MIMS, 31},
	{"_trk/columns_le", type_code::RAWT, 289},
	{"_trk/viewstate_le", type_code::RAWT, 49},
	{"", type_code::RAWT, 49},
};

const std::vector<attr_row> template_table = {
	{"BEOS:TYPE", type_code::MIMS, 35},
	{"_trk/qrystr", type_code::CSTR, 191},
	{"_trk/queryDynamicDate", type_code::BOOL, 1},
	{"_trk/recentQuery", type_code::LONG, 4},
	{"_trk/qryvol1", type_code::MSGG, 152},
	{"_trk/qryinitmime", type_code::CSTR, 9},
	{"_trk/qryinitmode", type_code::LONG, 4},
	{"_trk/qrymoreoptions_le", type_code::RAWT, 36},
	{"_trk/qryinitstr", type_code::CSTR, 40},
	{"_trk/focusedView", type_code::CSTR, 12},
	{"_trk/focusedSelEnd", type_code::LONG, 4},
	{"_trk/focusedSelStart", type_code::LONG, 4},
	{"_trk/xtpinfo_le", type_code::RAWT, 60},
	{"_trk/pinfo_le", type_code::RAWT, 20},
	{"_trk/columns_le", type_code::RAWT, 289},
	{"_trk/viewstate_le", type_code::RAWT, 49},
};

// The styles value is a 12-byte header and five runs of 148 bytes: 12 + 5 * 148 = 752. A change in
// the number of runs changes this size.
const std::vector<attr_row> text_table = {
	{"BEOS:TYPE", type_code::MIMS, 11},
	{"be:encoding", type_code::LONG, 4},
	{"alignment", type_code::LONG, 4},
	{"wrap", type_code::BOOL, 1},
	{"styles", type_code::RAWT, 752},
};

// Rows with size 0 have their form checked but not their length, so the card's texts can change
// without touching the table. Size 1 is an empty string, just its NUL.
const std::vector<attr_row> author_table = {
	{"BEOS:TYPE", type_code::MIMS, 21},
	{"META:email", type_code::CSTR, 0},
	{"META:name", type_code::CSTR, 0},
	{"META:country", type_code::CSTR, 0},
	{"META:nickname", type_code::CSTR, 0},
	{"META:company", type_code::CSTR, 0},
	{"META:url", type_code::CSTR, 1},
	{"META:group", type_code::CSTR, 1},
	{"IM:connections", type_code::CSTR, 0},
};

// Each letter of the question appears in both cases, so the predicate matches whatever the
// capitals. The backslash before the apostrophe is part of the value. The text has 190 characters,
// which with the NUL gives the 191 bytes stated in template_table.
#define TEMPLATE_QUERY \
	"((name==\"*[aA][nN][yY] [qQ][uU][eE][sS][tT][iI][oO][nN] [yY][oO][uU]\\'[dD] " \
	"[lL][iI][kK][eE] [tT][oO] [aA][sS][kK] [sS][oO][rR][vV][eE][xX] ?*\")&&" \
	"(BEOS:TYPE==\"application/x-vnd.Be-bookmark\"))"

// Stored strings include their terminator, so the expected bytes need it too; an empty text
// becomes a single 0 byte.
bytes string_value(const std::string &text)
{
	bytes value(text.begin(), text.end());
	value.push_back(0);
	return value;
}

bytes int32_value(uint32_t value)
{
	return byte_builder().u32(value).result();
}

class attrs_test : public volume_test {
protected:
	std::vector<std::string> attr_names(int64 id)
	{
		std::vector<std::string> names;
		for (const vfs_entry &entry : list_attrs(vid, id))
			names.push_back(entry.name);
		return names;
	}

	// The listing has exactly the table's names in order, and each states the
	// table's type and size.
	void expect_table(int64 id, const std::vector<attr_row> &table)
	{
		std::vector<std::string> expected;
		for (const attr_row &row : table)
			expected.push_back(row.name);
		// Comparing the whole list catches missing, extra and reordered names at once, before the
		// rows are looked at one by one.
		EXPECT_EQ(attr_names(id), expected);
		for (const attr_row &row : table) {
			uint32 type = 0;
			// No row expects -1, so a call that returns B_OK without setting the size does not
			// pass unnoticed.
			int64 size = -1;
			ASSERT_EQ(vfs_stat_attr(vid, id, row.name, &type, &size), B_OK) << row.name;
			EXPECT_EQ(type, row.type) << row.name;
			if (row.size != 0) {
				EXPECT_EQ(size, row.size) << row.name;
				continue;
			}
			// A row without a fixed size is read in full. Its last byte must be NUL, and strlen +
			// 1 must equal the size, which rules out a second NUL inside the value.
			bytes value = read_whole_attr(vid, id, row.name, row.type);
			ASSERT_FALSE(value.empty()) << row.name;
			EXPECT_EQ(value.back(), 0) << row.name << " ends with its NUL";
			EXPECT_EQ(std::strlen(reinterpret_cast<const char *>(value.data())) + 1,
				value.size())
				<< row.name << " holds one string";
		}
	}

	// Returns a value, so it must use EXPECT: the ASSERT macros compile only in functions
	// returning void.
	int64 made_folder()
	{
		EXPECT_EQ(vfs_mkdir(vid, root, "made", 0755), B_OK);
		return lookup(root, "made");
	}
};

TEST_F(attrs_test, root_lists_the_built_in_entries_newest_first)
{
	// After ".." and "." the order is the reverse of creation: the query template is made first,
	// then the README, then the author card.
	EXPECT_EQ(list_names(root),
		(std::vector<std::string>{"..", ".", "Author", "README", "Search Sorvex"}));
}

TEST_F(attrs_test, built_in_entries_cannot_be_unlinked)
{
	for (const char *name : {"README", "Author", "Search Sorvex"}) {
		EXPECT_EQ(status_name(vfs_unlink(vid, root, name)), status_name(B_READ_ONLY_DEVICE))
			<< name;
		// Besides the refusal, the name must still resolve, so an unlink that reports an error but
		// removes the entry would fail here.
		EXPECT_NE(lookup(root, name), 0) << name;
	}
}

TEST_F(attrs_test, every_reachable_table_lists_its_entries_in_order)
{
	// The rows refer to the tables above instead of copying them. Looking up "." leads to the root
	// itself, so its table is checked the same way as the others.
	struct {
		const char *node;
		const std::vector<attr_row> &table;
	} cases[] = {
		{".", root_table},
		{"Search Sorvex", template_table},
		{"README", text_table},
		{"Author", author_table},
	};
	for (const auto &c : cases) {
		// expect_table is shared, so the trace tells which node a failure inside it belongs to.
		SCOPED_TRACE(c.node);
		int64 id = lookup(root, c.node);
		ASSERT_NE(id, 0);
		expect_table(id, c.table);
	}
	SCOPED_TRACE("a folder made by mkdir");
	expect_table(made_folder(), folder_table);
}

TEST_F(attrs_test, string_and_number_values_are_as_given)
{
	int64 folder = made_folder();
	// Expected values are whole stored values, including the NUL of a string, and a boolean is a
	// single byte. The mode 0x4662796E spells "Fbyn" when read from its highest byte down.
	struct {
		const char *what;
		int64 id;
		const char *name;
		uint32 type;
		bytes value;
	} cases[] = {
		{"root type", root, "BEOS:TYPE", type_code::MIMS,
			string_value("application/x-vnd.Be-directory")},
		{"folder type", folder, "BEOS:TYPE", type_code::MIMS,
			string_value("application/x-vnd.Be-directory")},
		{"template type", lookup(root, "Search Sorvex"), "BEOS:TYPE", type_code::MIMS,
			string_value("application/x-vnd.Be-queryTemplate")},
		{"template predicate", lookup(root, "Search Sorvex"), "_trk/qrystr",
			type_code::CSTR, string_value(TEMPLATE_QUERY)},
		{"dynamic date", lookup(root, "Search Sorvex"), "_trk/queryDynamicDate",
			type_code::BOOL, bytes{1}},
		{"recent query", lookup(root, "Search Sorvex"), "_trk/recentQuery", type_code::LONG,
			int32_value(1)},
		{"initial type", lookup(root, "Search Sorvex"), "_trk/qryinitmime", type_code::CSTR,
			string_value("Bookmark")},
		{"by-name mode 'Fbyn'", lookup(root, "Search Sorvex"), "_trk/qryinitmode",
			type_code::LONG, int32_value(0x4662796E)},
		{"question", lookup(root, "Search Sorvex"), "_trk/qryinitstr", type_code::CSTR,
			string_value("Any question you'd like to ask sorvex ?")},
		{"focused view", lookup(root, "Search Sorvex"), "_trk/focusedView", type_code::CSTR,
			string_value("TextControl")},
		{"selection end", lookup(root, "Search Sorvex"), "_trk/focusedSelEnd",
			type_code::LONG, int32_value(39)},
		{"selection start", lookup(root, "Search Sorvex"), "_trk/focusedSelStart",
			type_code::LONG, int32_value(0)},
		{"text type", lookup(root, "README"), "BEOS:TYPE", type_code::MIMS,
			string_value("text/plain")},
		{"encoding", lookup(root, "README"), "be:encoding", type_code::LONG,
			int32_value(0xFFFF)},
		{"alignment", lookup(root, "README"), "alignment", type_code::LONG, int32_value(0)},
		{"wrap", lookup(root, "README"), "wrap", type_code::BOOL, bytes{1}},
		{"person type", lookup(root, "Author"), "BEOS:TYPE", type_code::MIMS,
			string_value("application/x-person")},
		{"empty url", lookup(root, "Author"), "META:url", type_code::CSTR,
			string_value("")},
		{"empty group", lookup(root, "Author"), "META:group", type_code::CSTR,
			string_value("")},
	};
	for (const auto &c : cases)
		EXPECT_EQ(read_whole_attr(vid, c.id, c.name, c.type), c.value) << c.what;
}

TEST_F(attrs_test, question_selection_covers_the_whole_question)
{
	int64 query_template = lookup(root, "Search Sorvex");
	bytes question = read_whole_attr(vid, query_template, "_trk/qryinitstr", type_code::CSTR);
	bytes end = read_whole_attr(vid, query_template, "_trk/focusedSelEnd", type_code::LONG);
	ASSERT_EQ(end.size(), 4u);
	// The selection stops before the NUL: the question is stored in 40 bytes, so its end must be
	// 39. Rewording the question means changing both attributes.
	EXPECT_EQ(le32_at(end, 0), question.size() - 1);
}

TEST_F(attrs_test, author_card_names_one_instant_messaging_account)
{
	bytes value =
		read_whole_attr(vid, lookup(root, "Author"), "IM:connections", type_code::CSTR);
	// Takes off the closing NUL. An empty value has nothing to take off, and stepping back from
	// its end would go before its beginning.
	std::string account(value.begin(), value.end() - (value.empty() ? 0 : 1));
	size_t colon = account.find(':');
	ASSERT_NE(colon, std::string::npos) << account;
	EXPECT_GT(colon, 0u) << "a network's short name comes first";
	std::string number = account.substr(colon + 1);
	EXPECT_FALSE(number.empty()) << account;
	// Finding no character outside 0 to 9 means that everything after the colon is a digit.
	EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << account;
}

TEST_F(attrs_test, root_icons_are_colour_mapped_squares_with_a_transparent_border)
{
	struct {
		const char *name;
		uint32 type;
		size_t side;
	} icons[] = {
		{"BEOS:M:STD_ICON", type_code::MICN, 16},
		{"BEOS:L:STD_ICON", type_code::ICON, 32},
	};
	const uint8_t transparent = 0xFF;
	for (const auto &icon : icons) {
		bytes pixels = read_whole_attr(vid, root, icon.name, icon.type);
		// One byte per pixel, row after row. The size has to be right before the corners are
		// indexed: in the small icon the bottom left one is at 15 * 16 = 240.
		ASSERT_EQ(pixels.size(), icon.side * icon.side) << icon.name;
		size_t last = icon.side - 1;
		EXPECT_EQ(pixels[0], transparent) << icon.name << " top left";
		EXPECT_EQ(pixels[last], transparent) << icon.name << " top right";
		EXPECT_EQ(pixels[last * icon.side], transparent) << icon.name << " bottom left";
		size_t opaque = 0;
		std::vector<bool> colours(256, false);
		for (uint8_t pixel : pixels) {
			// The comparison counts as 0 or 1, so this adds up the pixels that are not
			// transparent.
			opaque += pixel != transparent;
			colours[pixel] = true;
		}
		// For the small icon 256 / 3 is 85, so at least 86 pixels must be drawn; for the large one
		// it is 342. The five distinct values asked for below include the transparent one.
		EXPECT_GT(opaque, pixels.size() / 3) << icon.name << " draws a picture";
		EXPECT_GE(std::count(colours.begin(), colours.end(), true), 5) << icon.name;
	}
}

TEST_F(attrs_test, readme_has_its_seven_lines_in_288_bytes)
{
	std::string text = read_file(vid, lookup(root, "README"));
	ASSERT_EQ(text.size(), 288u);
	std::vector<std::string> lines;
	for (size_t start = 0; start < text.size();) {
		size_t end = text.find('\n', start);
		// Fails if text remains after the last newline, so the lines collected here together make
		// up the whole file.
		ASSERT_NE(end, std::string::npos) << "every line ends with a newline";
		lines.push_back(text.substr(start, end + 1 - start));
		start = end + 1;
	}
	ASSERT_EQ(lines.size(), 7u);
	EXPECT_EQ(lines[0],
		"Welcome to the Sorvex\xE2\x84\xA2 FileSystem for BeOS\xE2\x84\xA2 and "
		"Zeta\xE2\x84\xA2.\n");
	const size_t lengths[] = {61, 41, 37, 35, 39, 1, 74};
	for (size_t i = 0; i < 7; i++)
		EXPECT_EQ(lines[i].size(), lengths[i]) << "line " << i + 1 << ": " << lines[i];
	EXPECT_EQ(lines[5], "\n");
	EXPECT_EQ(lines[6],
		"Use \"Search Sorvex\" query template in this folder to ask sorvex anything.\n");
	EXPECT_NE(lines[2].find("Sorvex"), std::string::npos);
	EXPECT_NE(lines[3].find("BeOS"), std::string::npos);
	EXPECT_NE(lines[4].find("Zeta"), std::string::npos);
}

// The runs begin at 0, 40, 41, 42 and 61: "B" and "e" of "BeOS" alone in
// colour, and the smaller size exactly from the first byte of line 2.
TEST_F(attrs_test, readme_style_runs_line_up_with_the_text)
{
	int64 readme = lookup(root, "README");
	std::string text = read_file(vid, readme);
	bytes styles = read_whole_attr(vid, readme, "styles", type_code::RAWT);
	ASSERT_EQ(styles.size(), 752u);
	// Run r begins at 12 + r * 148, so run 1 is at byte 160. Its first four bytes, high byte
	// first, are the text offset where the style starts; the other two constants are offsets
	// within a run.
	const size_t header = 12, run_size = 148, size_field = 132, colour_field = 142;
	std::vector<uint32_t> starts;
	for (size_t run = 0; run < 5; run++)
		starts.push_back(be32_at(styles, header + run * run_size));
	ASSERT_EQ(starts, (std::vector<uint32_t>{0, 40, 41, 42, 61}));
	EXPECT_EQ(text.substr(40, 2), "Be");
	EXPECT_EQ(text[60], '\n') << "line 2 starts at byte 61";
	auto run_colour = [&](size_t run) {
		// The colour is four bytes in the order red, green, blue, alpha, so {0, 0, 255, 255} is
		// opaque blue.
		const uint8_t *at = &styles[header + run * run_size + colour_field];
		return bytes(at, at + 4);
	};
	EXPECT_EQ(run_colour(1), (bytes{0, 0, 255, 255})) << "the B is blue";
	EXPECT_EQ(run_colour(2), (bytes{255, 0, 0, 255})) << "the e is red";
	float line_1_points, rest_points;
	// The point size is a 32-bit float stored high byte first. It is put together as an integer
	// and then copied bit for bit, since a plain conversion would turn the bit pattern into a
	// number.
	uint32_t bits = be32_at(styles, header + 0 * run_size + size_field);
	std::memcpy(&line_1_points, &bits, 4);
	bits = be32_at(styles, header + 4 * run_size + size_field);
	std::memcpy(&rest_points, &bits, 4);
	EXPECT_EQ(line_1_points, 14.0f);
	EXPECT_EQ(rest_points, 10.0f);
}

// Creation stops at the first failure and keeps what it made: the root then
// holds a prefix of the three entries, and the README made has its text.
TEST(attrs_publication, stops_at_the_first_failed_creation)
{
	// These are the only listings a mounted volume may show: the three entries were made in a
	// fixed order, so a failure can cut the list short but cannot leave a gap.
	const std::vector<std::vector<std::string>> allowed = {
		{"..", "."},
		{"..", ".", "Search Sorvex"},
		{"..", ".", "README", "Search Sorvex"},
		{"..", ".", "Author", "README", "Search Sorvex"},
	};
	std::vector<bool> seen(allowed.size(), false);
	// Taken once, before the first mount. Blocks leaked by a mount that failed would therefore
	// also show at the next mount that succeeds.
	int64_t blocks = heap_live_blocks();
	// Each round makes a later allocation fail, so the failure moves step by step through the
	// mount. A round in which the mount itself fails leaves no volume to inspect and is skipped.
	for (uint64_t n = 1; n < 100; n++) {
		heap_fail_nth(n);
		int32 vid = 0;
		int32 status = vfs_mount(&fs_entry, &vid);
		// Whether the failure happened is noted before it is switched off, and it is switched off
		// before the volume is listed, so that only the mount is put to the test.
		bool fired = heap_failure_fired();
		heap_fail_nth(0);
		if (status != B_OK)
			continue;
		std::vector<std::string> names;
		vfs_handle dir;
		ASSERT_EQ(vfs_opendir(vid, vfs_root_id(vid), &dir), B_OK);
		vfs_entry entry;
		bool end = false;
		while (vfs_readdir(vid, dir, &entry, &end) == B_OK && !end)
			names.push_back(entry.name);
		EXPECT_EQ(vfs_closedir(vid, dir), B_OK);
		auto match = std::find(allowed.begin(), allowed.end(), names);
		EXPECT_NE(match, allowed.end()) << "allocation " << n;
		if (match != allowed.end())
			seen[match - allowed.begin()] = true;
		int64 readme = 0;
		if (vfs_lookup(vid, vfs_root_id(vid), "README", &readme) == B_OK) {
			// Gives back the reference that the lookup took. The stat below still works, because
			// the volume stays mounted.
			vfs_put(vid, readme);
			vfs_stat st;
			ASSERT_EQ(vfs_stat_node(vid, readme, &st), B_OK);
			EXPECT_EQ(st.size, 288) << "allocation " << n;
		}
		ASSERT_EQ(vfs_unmount(vid), B_OK);
		EXPECT_EQ(heap_live_blocks(), blocks) << "allocation " << n;
		// The mount got through with fewer than n allocations, so nothing failed and larger values
		// of n would only repeat this round.
		if (!fired)
			break;
	}
	// Guards against a loop that proves too little: without it the test would pass even if no
	// failure had ever fallen between two creations.
	EXPECT_EQ(seen, std::vector<bool>(allowed.size(), true))
		<< "every stopping point was reached";
}

}  // namespace
