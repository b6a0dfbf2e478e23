// Failures and doubtful settings that say what to do: each line of a settings
// file the volume does not take as written is a warning naming the line, and a
// mount point left by a killed mount says how to clear it.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <unistd.h>

#include "helpers/loopback_server.h"
#include "helpers/served_mount.h"

namespace {

std::vector<std::string> warnings_of(const std::string &err)
{
	std::vector<std::string> warnings;
	for (const std::string &line : lines_of(err))
		if (line.rfind("sorvexfs: warning: ", 0) == 0)
			warnings.push_back(line);
	return warnings;
}

TEST(settings_warnings, name_each_line_the_volume_does_not_take_as_written)
{
	const struct {
		const char *label, *settings;
		std::vector<std::string> warnings;  // after "sorvexfs: warning: FILE:"
	} cases[] = {
		{"taken as written", "server 127.0.0.1\nmax_results '10'\nsync_unlink true\n", {}},
		{"unknown key", "server 127.0.0.1\ncolour blue\n",
			{"2: unknown key colour, not read (the volume reads server, max_results, "
			 "max_nodes, sync_unlink)"}},
		{"too few results", "max_results 2   # a short page\n",
			{"1: max_results 2 is taken as 5"}},
		{"too many nodes", "\n# nodes\nmax_nodes 9999999\n",
			{"3: max_nodes 9999999 is taken as 1000000"}},
		{"host name as server", "server localhost\n",
			{"1: server localhost is no IPv4 address, so the volume asks 0.0.0.0; give an "
			 "address, or the name with --server"}},
	};
	uint16_t port = 0;
	int refusing = loopback_bound_socket(&port);
	ASSERT_GE(refusing, 0);
	temp_directory dir;
	for (const auto &row : cases) {
		std::string path = dir.file("settings");
		std::ofstream(path) << row.settings;
		program_result result = run_program(sorvexfs_argv({"search", "kernel", "--settings",
			path, "--server-port", std::to_string(port)}));
		std::vector<std::string> expected;
		for (const std::string &warning : row.warnings)
			expected.push_back("sorvexfs: warning: " + path + ":" + warning);
		EXPECT_EQ(warnings_of(result.err), expected) << row.label << "\n" << result.err;
		EXPECT_EQ(result.exit_status, 1) << row.label << ": the refused search still fails";
	}
	close(refusing);
}

TEST_F(fuse_mount_test, a_mount_point_left_by_a_killed_mount_says_how_to_clear_it)
{
	ASSERT_EQ(kill(mount_pid, SIGKILL), 0);
	wait_for_exit(mount_pid, 10000);
	mount_pid = -1;
	program_result again = run_program(sorvexfs_argv({"mount", "-f", mount_point}));
	EXPECT_EQ(again.exit_status, 1);
	EXPECT_EQ(again.err,
		"sorvexfs: mount point " + mount_point +
			": Transport endpoint is not connected; a mount that ended without "
			"unmounting is still there: run 'fusermount3 -u " +
			mount_point + "' first\n");
	EXPECT_EQ(run_program({"fusermount3", "-u", mount_point}).exit_status, 0);
	start_mount();
	EXPECT_TRUE(is_mounted(mount_point));
}

}  // namespace
