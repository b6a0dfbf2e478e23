// The volume's settings as the host's driver-settings file gives them: each small
// file read at mount with the values it leaves and the exact lines it logs,
// bounds applied without error, and a missing file changing nothing. The keys
// added later (excerpts, reuse) log a line only when the file names them.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "emul/debug_log.h"
#include "emul/driver_settings.h"
#include "emul/vfs.h"
#include "fs/fs_entry.h"
#include "fs/settings.h"
#include "host/status.h"
#include "test_support/temp_directory.h"

namespace {

struct settings_values {
	std::string server;
	uint32 max_nodes;
	uint32 max_results;
	bool sync_unlink;
	bool excerpts = false;
	uint32 reuse = 300;
	// The lines of the later keys, after the four lines every file gives.
	std::vector<std::string> later_lines = {};
};

// The defaults that must hold before a file is read, and also after one that sets nothing, such as
// an empty file or only comments.
const settings_values built_in = {"127.0.0.1", 5000, 50, false};

// Snapshots the add-on's globals. The server text is copied into a std::string, so a later load
// that overwrites the buffer leaves the snapshot as it was. later_lines stays empty, since the
// globals don't tell which keys a file named.
settings_values current_values()
{
	return {sorvex_server, max_vnodes, max_results, sync_unlink_queries, take_excerpts,
		reuse_seconds};
}

// The result is compared as a whole vector, so the order here is the required log order: max_nodes
// comes before max_results however the file orders them.
std::vector<std::string> lines_for(const settings_values &v)
{
	std::vector<std::string> lines = {
		"sorvexfs: loaded settings\n",
		"sorvexfs: settings: server = " + v.server + "\n",
		"sorvexfs: settings: max_nodes = " + std::to_string(v.max_nodes) + "\n",
		"sorvexfs: settings: max_results = " + std::to_string(v.max_results) + "\n",
		std::string("sorvexfs: settings: sync_unlink = ") + (v.sync_unlink ? "t" : "f") +
			"\n",
	};
	lines.insert(lines.end(), v.later_lines.begin(), v.later_lines.end());
	return lines;
}

// Compares field by field with EXPECT, so one wrong value doesn't hide the others. later_lines is
// not compared here; callers check the log through lines_for.
void expect_values(const settings_values &expected)
{
	settings_values now = current_values();
	EXPECT_EQ(now.server, expected.server);
	EXPECT_EQ(now.max_nodes, expected.max_nodes);
	EXPECT_EQ(now.max_results, expected.max_results);
	EXPECT_EQ(now.sync_unlink, expected.sync_unlink);
	EXPECT_EQ(now.excerpts, expected.excerpts);
	EXPECT_EQ(now.reuse, expected.reuse);
}

}  // namespace

// Each test gets an empty settings directory of its own, and the add-on's values
// are put back afterwards as they were, so the built-in defaults hold at the
// start of every test.
class settings_test : public ::testing::Test {
protected:
	void SetUp() override
	{
		// Must come before the test's first load, because TearDown puts back exactly what is read
		// here.
		saved = current_values();
		driver_settings_set_directory(directory.path());
		debug_log_keep(true);  // the lines are read back
		debug_log_clear();
	}

	void TearDown() override
	{
		// The fixture's own directory goes away after TearDown, so the path must not stay set to
		// it.
		driver_settings_set_directory("/etc/sorvexfs");
		std::snprintf(sorvex_server, SORVEX_SERVER_SIZE, "%s", saved.server.c_str());
		max_vnodes = saved.max_nodes;
		max_results = saved.max_results;
		sync_unlink_queries = saved.sync_unlink;
		take_excerpts = saved.excerpts;
		reuse_seconds = saved.reuse;
	}

	std::string file() const { return directory.file("sorvexfs"); }

	// Replaces the whole file, so keys from an earlier call are gone. The stream closes on return,
	// which makes the text complete on disk before the next load_settings.
	void write_settings(const std::string &text)
	{
		std::ofstream out(file(), std::ios::trunc);
		out << text;
	}

	temp_directory directory{"sorvexfs-settings"};
	settings_values saved;
};

TEST_F(settings_test, no_file_keeps_the_built_in_defaults_and_logs_nothing)
{
	EXPECT_EQ(load_settings(), B_ENTRY_NOT_FOUND);
	expect_values(built_in);
	EXPECT_TRUE(debug_log_lines().empty());
}

TEST_F(settings_test, file_removed_before_the_next_mount_leaves_the_values_read_before)
{
	// Both values differ from the defaults (7 against 50), so a load that wrongly reset them would
	// show.
	write_settings("max_results 7\nserver 10.0.0.2\n");
	ASSERT_EQ(load_settings(), B_OK);
	std::remove(file().c_str());
	debug_log_keep(true);  // the lines are read back
	// Drops the first load's lines, so the emptiness check below speaks for the second load alone.
	debug_log_clear();
	EXPECT_EQ(load_settings(), B_ENTRY_NOT_FOUND);
	expect_values({"10.0.0.2", 5000, 7, false});
	EXPECT_TRUE(debug_log_lines().empty());
}

TEST_F(settings_test, three_line_file_logs_these_lines)
{
	write_settings("server 10.1.2.3\nmax_results 10  # per search\nsync_unlink\n");
	ASSERT_EQ(load_settings(), B_OK);
	// Spelled out rather than built by lines_for, so a mistake in that helper can't hide here.
	// max_nodes is logged although the file leaves it out, and the trailing comment is not part of
	// the value 10.
	std::vector<std::string> expected = {
		"sorvexfs: loaded settings\n",
		"sorvexfs: settings: server = 10.1.2.3\n",
		"sorvexfs: settings: max_nodes = 5000\n",
		"sorvexfs: settings: max_results = 10\n",
		"sorvexfs: settings: sync_unlink = t\n",
	};
	EXPECT_EQ(debug_log_lines(), expected);
}

// A file read without the later keys puts their defaults back, as the four
// keys' defaults stand when a file leaves them out.
TEST_F(settings_test, file_without_the_later_keys_gives_their_defaults)
{
	// Moves both later keys off their defaults first; otherwise the second load could leave them
	// untouched and still pass.
	write_settings("excerpts\nreuse 5\n");
	ASSERT_EQ(load_settings(), B_OK);
	expect_values({"127.0.0.1", 5000, 50, false, true, 5});
	write_settings("max_results 7\n");
	debug_log_clear();
	ASSERT_EQ(load_settings(), B_OK);
	expect_values({"127.0.0.1", 5000, 7, false});
	EXPECT_EQ(debug_log_lines(), lines_for({"127.0.0.1", 5000, 7, false}));
}

TEST_F(settings_test, mount_reads_the_file)
{
	write_settings("max_results 20\nmax_nodes 20\n");
	int32 vid = 0;
	// ASSERT, because without a mounted volume the vid is no use to the unmount below.
	ASSERT_EQ(vfs_mount(&fs_entry, &vid), B_OK);
	EXPECT_TRUE(debug_log_contains("sorvexfs: settings: max_results = 20\n"));
	EXPECT_TRUE(debug_log_contains("sorvexfs: settings: max_nodes = 20\n"));
	EXPECT_EQ(max_results, 20u);
	EXPECT_EQ(vfs_unmount(vid), B_OK);
}

// The name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
struct settings_case {
	const char *name;
	std::string text;
	settings_values expected;
};

// googletest finds this by argument type and prints the name instead of the object's raw bytes.
void PrintTo(const settings_case &c, std::ostream *out)
{
	*out << c.name;
}

// Adds only the parameter interface, since settings_test already derives from ::testing::Test and
// TestWithParam would bring in a second copy of that base.
class settings_file : public settings_test, public ::testing::WithParamInterface<settings_case> {};

TEST_P(settings_file, gives_the_bounded_values_and_logs_them)
{
	write_settings(GetParam().text);
	// B_OK is expected for out-of-range and malformed values too, since they are bounded rather
	// than refused.
	EXPECT_EQ(load_settings(), B_OK);
	expect_values(GetParam().expected);
	EXPECT_EQ(debug_log_lines(), lines_for(GetParam().expected));
}

// max_results is held to 5..1000 and max_nodes to 10..1000000. "abc" counts as 0 and rises to 5;
// -1 wraps to 4294967295 and drops to 1000; -4294967295 wraps to 1 in 32 bits and rises to 5. A
// numeric key without a value keeps its default. The server keeps 19 characters, a to s. reuse may
// be 0 and stops at 31536000, which is 365 days of 86400 seconds. In both_later_keys the excerpts
// line comes first although the file names reuse first.
INSTANTIATE_TEST_SUITE_P(files, settings_file,
	::testing::Values(settings_case{"empty", "", built_in},
		settings_case{"comments_only", "# nothing here\n\n   # nor here\n", built_in},
		settings_case{"max_results_below_the_bound", "max_results 3\n",
			{"127.0.0.1", 5000, 5, false}},
		settings_case{"max_results_above_the_bound", "max_results 5000\n",
			{"127.0.0.1", 5000, 1000, false}},
		settings_case{"max_results_not_a_number", "max_results abc\n",
			{"127.0.0.1", 5000, 5, false}},
		settings_case{"max_results_minus_one_wraps", "max_results -1\n",
			{"127.0.0.1", 5000, 1000, false}},
		settings_case{"max_results_wraps_within_32_bits", "max_results -4294967295\n",
			{"127.0.0.1", 5000, 5, false}},
		settings_case{"max_results_beyond_32_bits", "max_results 99999999999\n",
			{"127.0.0.1", 5000, 1000, false}},
		settings_case{"max_results_digits_then_text", "max_results 12abc\n",
			{"127.0.0.1", 5000, 12, false}},
		settings_case{"max_results_without_a_value", "max_results\n", built_in},
		settings_case{"max_results_in_bounds", "max_results 5\n",
			{"127.0.0.1", 5000, 5, false}},
		settings_case{"max_nodes_zero", "max_nodes 0\n", {"127.0.0.1", 10, 50, false}},
		settings_case{"max_nodes_above_the_bound", "max_nodes 2000000\n",
			{"127.0.0.1", 1000000, 50, false}},
		settings_case{"max_nodes_at_the_upper_bound", "max_nodes 1000000\n",
			{"127.0.0.1", 1000000, 50, false}},
		settings_case{"sync_unlink_alone", "sync_unlink\n", {"127.0.0.1", 5000, 50, true}},
		settings_case{"sync_unlink_off", "sync_unlink off\n", built_in},
		settings_case{"sync_unlink_yes", "sync_unlink yes\n",
			{"127.0.0.1", 5000, 50, true}},
		settings_case{"server_of_25_characters", "server abcdefghijklmnopqrstuvwxy\n",
			{"abcdefghijklmnopqrs", 5000, 50, false}},
		settings_case{"server_quoted", "server \"192.168.7.9\"\n",
			{"192.168.7.9", 5000, 50, false}},
		settings_case{"server_without_a_value", "server\n", built_in},
		settings_case{"all_four_keys",
			"server 10.0.0.1\nmax_nodes 300\nmax_results 25\nsync_unlink on\n",
			{"10.0.0.1", 300, 25, true}},
		settings_case{"excerpts_alone", "excerpts\n",
			{"127.0.0.1", 5000, 50, false, true, 300,
				{"sorvexfs: settings: excerpts = t\n"}}},
		settings_case{"excerpts_off", "excerpts off\n",
			{"127.0.0.1", 5000, 50, false, false, 300,
				{"sorvexfs: settings: excerpts = f\n"}}},
		settings_case{"reuse_zero", "reuse 0\n",
			{"127.0.0.1", 5000, 50, false, false, 0,
				{"sorvexfs: settings: reuse = 0\n"}}},
		settings_case{"reuse_above_a_year", "reuse 99999999\n",
			{"127.0.0.1", 5000, 50, false, false, 31536000,
				{"sorvexfs: settings: reuse = 31536000\n"}}},
		settings_case{"reuse_without_a_value", "reuse\n",
			{"127.0.0.1", 5000, 50, false, false, 300,
				{"sorvexfs: settings: reuse = 300\n"}}},
		settings_case{"both_later_keys", "reuse 60\nexcerpts yes\n",
			{"127.0.0.1", 5000, 50, false, true, 60,
				{"sorvexfs: settings: excerpts = t\n",
					"sorvexfs: settings: reuse = 60\n"}}}),
	[](const ::testing::TestParamInfo<settings_case> &info) { return info.param.name; });
