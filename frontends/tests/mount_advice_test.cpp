// Failures and doubtful settings that say what to do: each line of a settings
// file the volume does not take as written is a warning naming the line, a
// mount point left by a killed mount says how to clear it, and a FUSE device
// out of reach says what would bring it in reach.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "test_support/loopback_server.h"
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
			 "max_nodes, sync_unlink, excerpts, reuse)"}},
		{"reuse out of bounds", "reuse 99999999\nexcerpts off\n",
			{"1: reuse 99999999 is taken as 31536000"}},
		{"too few results", "max_results 2   # a short page\n",
			{"1: max_results 2 is taken as 5"}},
		{"too many nodes", "\n# nodes\nmax_nodes 9999999\n",
			{"3: max_nodes 9999999 is taken as 1000000"}},
		{"host name as server", "server localhost\n", {}},
		{"no boolean", "sync_unlink maybe\nexcerpts sometimes\n",
			{"1: sync_unlink maybe is no yes or no (on/off, true/false, 1/0), so it is "
			 "taken as false",
				"2: excerpts sometimes is no yes or no (on/off, true/false, 1/0), so it "
				"is taken as true"}},
		{"repeated keys",
			"max_results 20\nserver 127.0.0.1\nmax_results 5000\n"
			"server 127.0.0.2\n",
			{"3: max_results repeated, this line is not read: line 1 counts",
				"4: server repeated, this line is not read: line 2 counts"}},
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

TEST(settings_warnings, refuse_a_server_the_volume_would_read_as_another_address)
{
	const struct {
		const char *settings, *refusal;  // after "sorvexfs: FILE:"
	} cases[] = {
		{"server 10.0.0.300\n", "1: server 10.0.0.300 would be read as 10.0.0.44"},
		{"# where\nserver 10.1.2\n", "2: server 10.1.2 would be read as 0.10.1.2"},
		{"server 1.2.3.4.5\n", "1: server 1.2.3.4.5 would be read as 1.2.3.4"},
		{"server 127.0.0.1x\n", "1: server 127.0.0.1x would be read as 127.0.0.1"},
		// The volume keeps 19 characters: 10000000000 counts as 0.
		{"server 127.0.0.10000000000007\n",
			"1: server 127.0.0.10000000000007 would be read as 127.0.0.0"},
	};
	temp_directory dir;
	for (const auto &row : cases) {
		std::string path = dir.file("settings");
		std::ofstream(path) << row.settings;
		program_result result = run_program(sorvexfs_argv(
			{"search", "kernel", "--settings", path, "--server-port", "1"}));
		EXPECT_EQ(result.exit_status, 1) << row.settings;
		EXPECT_EQ(result.err.rfind("sorvexfs: " + path + ":" + row.refusal, 0), 0)
			<< result.err;
		EXPECT_EQ(result.err.find("search failed"), std::string::npos) << result.err;
	}
}

TEST_F(fuse_mount_test, a_mount_point_left_by_a_killed_mount_says_how_to_clear_it)
{
	ASSERT_EQ(kill(mount_pid, SIGKILL), 0);
	wait_for_exit(mount_pid, 10000);
	mount_pid = -1;
	// Right after the kill: the kernel still holds the root's status from the
	// fixture's mount.
	const std::string advice = "sorvexfs: mount point " + mount_point +
		": Transport endpoint is not connected; a mount that ended without unmounting is "
		"still there: run 'fusermount3 -u " +
		mount_point + "' first\n";
	const std::vector<std::string> commands[] = {{"mount", "-f", mount_point},
		{"query", mount_point, "kernel"}};
	for (const std::vector<std::string> &command : commands) {
		program_result again = run_program(sorvexfs_argv(command));
		EXPECT_EQ(again.exit_status, 1) << command[0];
		EXPECT_EQ(again.err, advice) << command[0];
	}
	EXPECT_EQ(run_program({"fusermount3", "-u", mount_point}).exit_status, 0);
	start_mount();
	EXPECT_TRUE(is_mounted(mount_point));
}

// A mount whose service port refuses connections, or, listening, takes them
// and never answers (its socket never accepts), after the given settings lines.
class no_service_mount_test : public fuse_mount_test {
protected:
	no_service_mount_test(bool listening, std::string settings_lines)
		: service(loopback_bound_socket(&port)), listening(listening),
		  settings_lines(std::move(settings_lines))
	{
	}
	~no_service_mount_test() override { close(service); }
	void SetUp() override
	{
		ASSERT_GE(service, 0);
		if (listening) {
			ASSERT_EQ(listen(service, 4), 0);
		}
		settings = write_settings(settings_dir, settings_lines);
		fuse_mount_test::SetUp();
	}
	std::vector<std::string> mount_arguments() override
	{
		return {"--settings", settings, "--server-port", std::to_string(port)};
	}

	uint16_t port = 0;
	int service;
	const bool listening;
	const std::string settings_lines;
	temp_directory settings_dir;
	std::string settings;
};

// Refused, with a settings line the volume does not read.
class unreachable_mount_test : public no_service_mount_test {
protected:
	unreachable_mount_test() : no_service_mount_test(false, "colour blue\n") {}
};

// The warning of a mount whose service did not answer as it started.
std::string no_service_warning(uint16_t port, const std::string &reason)
{
	std::string where = "127.0.0.1:" + std::to_string(port);
	return "sorvexfs: warning: no search service answers at " + where + " (" + reason +
		"); searches fail until one does: start it there with 'sorvexfs-searchd serve "
		"--listen " +
		where + "', or give its port with --server-port\n";
}

TEST_F(unreachable_mount_test, names_the_server_and_the_settings_line_it_does_not_read)
{
	EXPECT_NE(mount_log().find(
			  "sorvexfs: warning: " + settings + ":1: unknown key colour, not read"),
		std::string::npos)
		<< mount_log();
	// Said once as it mounted, and mounted all the same.
	std::string warning = no_service_warning(port, "connection refused");
	EXPECT_NE(mount_log().find(warning), std::string::npos) << mount_log();
	EXPECT_EQ(mount_log().find(warning), mount_log().rfind(warning)) << mount_log();
	EXPECT_TRUE(is_mounted(mount_point));
	program_result asked = run_program(sorvexfs_argv({"query", mount_point, "kernel"}));
	EXPECT_EQ(asked.exit_status, 1);
	EXPECT_EQ(asked.err,
		"sorvexfs: search failed: cannot reach the search service at 127.0.0.1:" +
			std::to_string(port) +
			": connection refused; give its port with --server-port, or its "
			"address as \"server\" in the settings file\n");
	EXPECT_EQ(listing(mount_point),
		(std::vector<std::string>{"..", ".", "Author", "README", "Search Sorvex"}));
}

class silent_service_mount_test : public no_service_mount_test {
protected:
	silent_service_mount_test() : no_service_mount_test(true, "") {}
};

TEST_F(silent_service_mount_test, mounts_with_a_warning_after_waiting_two_seconds)
{
	EXPECT_EQ(mount_log(), no_service_warning(port, "no answer within 2 s"));
	EXPECT_TRUE(is_mounted(mount_point));
}

// A service that answers: one request as the mount starts, which is no search,
// and no word about it.
class answered_mount_test : public served_mount_test {
protected:
	answered_mount_test() : served_mount_test(served_response) {}
};

TEST_F(answered_mount_test, asks_the_service_once_and_says_nothing)
{
	EXPECT_EQ(server.checks(), 1);
	EXPECT_TRUE(server.requests().empty());
	EXPECT_EQ(mount_log(), "");
}

// A user with no rights to the device; 65534 is nobody on Debian.
const char unprivileged_id[] = "65534";

// The mount's last line of standard error, run in a mount namespace of its own
// whose /dev is an empty tmpfs, with a device node only root may open or none.
TEST(fuse_device_advice, a_mount_without_the_device_says_how_to_reach_it)
{
	if (geteuid() != 0 || run_program({"unshare", "-m", "true"}).exit_status != 0)
		GTEST_SKIP() << "needs root and mount namespaces";
	const struct {
		const char *label;
		bool root_only_device;  // else no device; with one, the mount runs as nobody
		const char *advice;
	} cases[] = {
		{"no device: the module is not loaded", false,
			"(No such file or directory); load the fuse kernel module (modprobe fuse)"},
		{"a device only root may open", true,
			"(Permission denied); udev gives every user access to it (mode 0666): have "
			"root restore that (chmod 0666 /dev/fuse), or mount as root"},
	};
	for (const auto &row : cases) {
		temp_directory work;
		ASSERT_EQ(chmod(work.path().c_str(), 0755), 0);
		std::string mount_point = work.file("mnt"), runtime = work.file("run");
		ASSERT_EQ(mkdir(mount_point.c_str(), 0755), 0);
		ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
		std::string user = unprivileged_id, as_user;
		std::string script = "mount -t tmpfs none /dev && ";
		if (row.root_only_device) {
			script += "mknod -m 0600 /dev/fuse c 10 229 && chown " + user + ":" + user +
				" " + mount_point + " " + runtime + " && ";
			as_user =
				"setpriv --reuid=" + user + " --regid=" + user + " --clear-groups ";
		}
		script += "XDG_RUNTIME_DIR=" + runtime + " exec " + as_user + SORVEXFS_PROGRAM +
			" mount -f " + mount_point;
		program_result mounted = run_program(
			{"unshare", "-m", "--propagation", "private", "sh", "-c", script});
		EXPECT_EQ(mounted.exit_status, 1) << row.label;
		std::vector<std::string> lines = lines_of(mounted.err);
		ASSERT_FALSE(lines.empty()) << row.label;
		EXPECT_EQ(lines.back(),
			"sorvexfs: cannot mount at " + mount_point +
				": /dev/fuse cannot be opened " + row.advice)
			<< row.label << "\n"
			<< mounted.err;
	}
}

}  // namespace
