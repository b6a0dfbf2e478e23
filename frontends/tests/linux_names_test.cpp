// The rule for the names Linux is shown: each volume name Linux cannot hold,
// or beginning with '%', has one stand-in, which reads back as that name; no
// other spelling beginning with '%' stands for anything.
#include <gtest/gtest.h>

#include "frontends/fuse/linux_names.h"

namespace {

struct name_case {
	const char *name;
	std::string volume, shown;
};

const name_case names[] = {
	{"plain names stay", "Second hit", "Second hit"},
	{"a dot inside stays", "a.b", "a.b"},
	{"three dots stay", "...", "..."},
	{"a percent sign inside stays", "50% off", "50% off"},
	{"empty", "", "%"},
	{"dot", ".", "%."},
	{"dot dot", "..", "%.."},
	{"a slash", "a/b", "%a%2Fb"},
	{"only a slash", "/", "%%2F"},
	{"a leading percent sign", "%x", "%%25x"},
	{"percent signs after a leading one", "%20%", "%%2520%25"},
	{"bytes that are no text", "\xff\x01", "\xff\x01"},
};

TEST(linux_names, each_volume_name_has_one_linux_name_that_reads_back)
{
	for (const name_case &row : names) {
		EXPECT_EQ(linux_name_of(row.volume), row.shown) << row.name;
		std::string back;
		EXPECT_TRUE(volume_name_of(row.shown, &back)) << row.name;
		EXPECT_EQ(back, row.volume) << row.name;
	}
}

TEST(linux_names, other_spellings_beginning_with_a_percent_sign_stand_for_nothing)
{
	struct spelling {
		const char *name;
		std::string linux_name;
	};
	const spelling spellings[] = {
		{"a name Linux can hold behind the mark", "%abc"},
		{"lower-case hex", "%a%2fb"},
		{"an escape of a byte that needs none", "%%2E"},
		{"a cut escape", "%%2"},
		{"a bare mark inside", "%a%b"},
		{"not hex", "%%G0"},
	};
	for (const spelling &row : spellings) {
		std::string back = "unchanged";
		EXPECT_FALSE(volume_name_of(row.linux_name, &back)) << row.name;
		EXPECT_EQ(back, "unchanged") << row.name;
	}
}

}  // namespace
