// A mount on a machine shared with other users: with allow_other the kernel
// checks permissions and the root is sticky, so another user may read the
// folders but not remove them, not even an empty one; what another user makes
// is theirs to remove, their mkdir folders up to a cap; the copy of the latest
// results page is the mount's own, under its private runtime directory, named
// with --debug, gone when the mount ends; and a runtime directory another user
// owns is refused, however private its mode.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

#include "helpers/served_mount.h"

namespace {

// Both the user and the group id: as_nobody passes it for each, and the runtime directory test
// gives the directory to this pair. The ownership checks below write 65534u out, so a change here
// must be made there too.
const uid_t nobody = 65534;

// Runs the command as the user nobody.
program_result as_nobody(std::vector<std::string> argv)
{
	// setpriv changes the ids, drops the supplementary groups and then runs the command, so no
	// group of root's helps it past a check. The "--" ends setpriv's own options: without it the
	// command's, such as -rf, could be taken for them.
	argv.insert(argv.begin(),
		{"setpriv", "--reuid=" + std::to_string(nobody),
			"--regid=" + std::to_string(nobody), "--clear-groups", "--"});
	return run_program(argv);
}

// Gives the whole mountinfo line, not the options alone, or "" when nothing is mounted there. The
// spaces around the path keep a longer path that starts with it from matching.
std::string mount_options_of(const std::string &path)
{
	std::ifstream mountinfo("/proc/self/mountinfo");
	std::string line;
	while (std::getline(mountinfo, line))
		if (line.find(" " + path + " ") != std::string::npos)
			return line;
	return "";
}

class allow_other_fuse_test : public served_mount_test {
protected:
	allow_other_fuse_test() : served_mount_test(served_response) {}
	std::vector<std::string> mount_arguments() override
	{
		std::vector<std::string> arguments = served_mount_test::mount_arguments();
		arguments.insert(arguments.end(), {"-o", "noatime,allow_other"});
		return arguments;
	}
};

TEST_F(allow_other_fuse_test, other_users_read_the_folders_but_cannot_remove_them)
{
	if (getuid() != 0)
		GTEST_SKIP() << "acting as another user needs root";
	// Mode 0711 lets other users pass through the work directory without listing it; without the
	// search bit they would be stopped there, before the mount's own checks.
	ASSERT_EQ(chmod(work.path().c_str(), 0711), 0);
	EXPECT_NE(mount_options_of(mount_point).find("default_permissions"), std::string::npos)
		<< mount_options_of(mount_point);
	ASSERT_EQ(query({"kernel"}).exit_status, 0);

	program_result listed = as_nobody({"ls", at("kernel")});
	EXPECT_EQ(listed.exit_status, 0) << listed.err;
	EXPECT_EQ(lines_of(listed.out), page_names);
	// Removing the bookmarks needs write permission on the folder that holds them, which nobody
	// lacks, so the refusal is EACCES. The -f silences only missing files, not this.
	program_result removed = as_nobody({"rm", "-rf", at("kernel")});
	EXPECT_NE(removed.exit_status, 0);
	EXPECT_NE(removed.err.find("Permission denied"), std::string::npos) << removed.err;
	EXPECT_EQ(listing(at("kernel")).size(), 2 + page_names.size()) << "no bookmark went";

	struct stat root;
	ASSERT_EQ(stat(mount_point.c_str(), &root), 0);
	EXPECT_EQ(root.st_mode & 07777, 01777u) << "everyone may make folders, like /tmp";
	ASSERT_EQ(mkdir(at("mine").c_str(), 0755), 0);
	// Here the parent is the root, which everyone may write to, so only the sticky bit stops the
	// removal. That is why the text expected is EPERM's and not the "Permission denied" above.
	program_result emptied = as_nobody({"rmdir", at("mine")});
	EXPECT_NE(emptied.exit_status, 0) << "another user removed an empty folder";
	EXPECT_NE(emptied.err.find("Operation not permitted"), std::string::npos) << emptied.err;
	EXPECT_EQ(rmdir(at("mine").c_str()), 0) << "the owner removes it";
}

// A failed stat gives (uid_t)-1, which matches neither nobody nor the test's own user, so a
// missing folder fails the comparison.
uid_t owner_of(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0 ? st.st_uid : (uid_t)-1;
}

TEST_F(allow_other_fuse_test, what_another_user_makes_is_theirs_to_remove)
{
	if (getuid() != 0)
		GTEST_SKIP() << "acting as another user needs root";
	ASSERT_EQ(chmod(work.path().c_str(), 0711), 0);
	ASSERT_EQ(as_nobody({"mkdir", at("theirs")}).exit_status, 0);
	EXPECT_EQ(owner_of(at("theirs")), 65534u);
	// The trailing slash takes the path through the link into the folder, so it is nobody's own
	// access that starts the search and decides the folder's owner.
	program_result searched = as_nobody({"ls", at("?their words") + "/"});
	ASSERT_EQ(searched.exit_status, 0) << searched.err << mount_log();
	EXPECT_EQ(lines_of(searched.out), page_names);
	EXPECT_EQ(owner_of(at("their words")), 65534u);
	ASSERT_EQ(query({"kernel"}).exit_status, 0);
	EXPECT_EQ(owner_of(at("kernel")), getuid()) << "the owner's own search stays theirs";

	program_result removed = as_nobody({"rm", "-r", at("theirs"), at("their words")});
	EXPECT_EQ(removed.exit_status, 0) << removed.err;
	EXPECT_EQ(listing(mount_point),
		(std::vector<std::string>{"..", ".", "kernel", "Author", "README",
			"Search Sorvex"}));
}

TEST_F(allow_other_fuse_test, another_user_makes_folders_up_to_a_cap_and_the_owner_beyond)
{
	if (getuid() != 0)
		GTEST_SKIP() << "acting as another user needs root";
	ASSERT_EQ(chmod(work.path().c_str(), 0711), 0);
	// i counts the folders made: f0 to f99 succeed, f100 fails and ends the loop, and 100 is
	// printed. Without a cap the loop would stop at 201. The loop's errors are discarded, so the
	// last mkdir is there to leave the quota message on stderr.
	program_result made = as_nobody({"sh", "-c",
		"cd '" + mount_point +
			"' && i=0; while mkdir f$i 2>/dev/null; do i=$((i+1)); "
			"[ $i -gt 200 ] && break; done; echo $i; mkdir one-more"});
	EXPECT_EQ(made.out, "100\n");
	EXPECT_NE(made.err.find("Disk quota exceeded"), std::string::npos) << made.err;
	EXPECT_EQ(mkdir(at("owner's").c_str(), 0755), 0) << strerror(errno);
	// Back to 99 folders, so one more fits under the cap of 100.
	ASSERT_EQ(as_nobody({"rmdir", at("f0")}).exit_status, 0);
	EXPECT_EQ(as_nobody({"mkdir", at("f0")}).exit_status, 0)
		<< "a removed folder frees its place";
}

class results_dump_fuse_test : public served_mount_test {
protected:
	results_dump_fuse_test() : served_mount_test(served_response) {}
	std::vector<std::string> mount_arguments() override
	{
		std::vector<std::string> arguments = served_mount_test::mount_arguments();
		arguments.push_back("--debug");
		return arguments;
	}
};

TEST_F(results_dump_fuse_test, the_latest_page_is_kept_in_the_mounts_private_folder)
{
	ASSERT_EQ(query({"kernel"}).exit_status, 0);
	const std::string lead = "are kept under ";
	std::string log = mount_log();
	size_t named = log.find(lead);
	ASSERT_NE(named, std::string::npos) << log;
	// The directory is the rest of the line after the lead. With the lead, 15 characters long,
	// found at 40 and the newline at 90, it starts at 55 and is 35 long.
	std::string dir =
		log.substr(named + lead.size(), log.find('\n', named) - named - lead.size());
	EXPECT_EQ(dir.rfind(runtime.path() + "/sorvexfs/mount-", 0), 0u) << dir;
	struct stat st;
	ASSERT_EQ(stat(dir.c_str(), &st), 0) << dir;
	EXPECT_EQ(st.st_mode & 0777, 0700u);
	std::string dump = read_file(dir + "/tmp/sorvex.html");
	EXPECT_NE(dump.find("Second hit"), std::string::npos) << dump;
}

// However the mount ends, it leaves nothing in the runtime directory: neither
// its socket nor its folder with the copy of the page.
enum class mount_end { unmount, sigterm, sigint };

class mount_end_fuse_test : public results_dump_fuse_test,
			    public ::testing::WithParamInterface<mount_end> {};

TEST_P(mount_end_fuse_test, leaves_nothing_in_the_runtime_directory)
{
	ASSERT_EQ(query({"kernel"}).exit_status, 0);
	const std::string own = runtime.path() + "/sorvexfs";
	// Asserted before the mount ends: had it put nothing here, the check for an empty directory at
	// the end would prove nothing.
	ASSERT_EQ(listing(own).size(), 4u) << "., .., the socket and the files";
	if (GetParam() == mount_end::unmount) {
		EXPECT_EQ(unmount_and_wait(), 0) << mount_log();
	} else {
		ASSERT_EQ(kill(mount_pid, GetParam() == mount_end::sigterm ? SIGTERM : SIGINT), 0);
		// Exit status 0 is wanted after a signal too: the mount must catch it and end in order,
		// not be killed by it.
		EXPECT_EQ(wait_for_exit(mount_pid, 15000), 0) << mount_log();
		// The process is gone and its pid may be given to another, so it must not be signalled or
		// waited for again.
		mount_pid = -1;
	}
	EXPECT_EQ(listing(own).size(), 2u) << "only . and .. are left: " << mount_log();
}

std::string mount_end_name(const ::testing::TestParamInfo<mount_end> &info)
{
	const char *names[] = {"unmount", "sigterm", "sigint"};
	return names[(int)info.param];
}

// The names become the last part of each test's name, as in
// ends/mount_end_fuse_test.leaves_nothing_in_the_runtime_directory/sigterm.
INSTANTIATE_TEST_SUITE_P(ends, mount_end_fuse_test,
	::testing::Values(mount_end::unmount, mount_end::sigterm, mount_end::sigint),
	mount_end_name);

class runtime_owner_fuse_test : public served_mount_test {
protected:
	runtime_owner_fuse_test() : served_mount_test(served_response) {}
	// Runs after a failed assertion or a skip as well. The directory is given back first, since
	// the base class's teardown should find it as its setup left it; where the owner never
	// changed, the chown alters nothing.
	void TearDown() override
	{
		EXPECT_EQ(chown(runtime_dir().c_str(), getuid(), getgid()), 0);
		served_mount_test::TearDown();
	}
	std::string runtime_dir() const { return runtime.path() + "/sorvexfs"; }
};

// Mode 0700 keeps others out only while the directory is the user's own: that
// of another user holds that user's stand-in for a mount, here the live
// mount's own socket. Neither command uses it.
TEST_F(runtime_owner_fuse_test, a_private_runtime_directory_of_another_user_is_refused)
{
	if (getuid() != 0)
		GTEST_SKIP() << "giving a directory to another user needs root";
	ASSERT_EQ(query({"kernel"}).exit_status, 0) << "the mount answers through its socket";
	ASSERT_EQ(chown(runtime_dir().c_str(), nobody, nobody), 0);
	struct stat st;
	ASSERT_EQ(stat(runtime_dir().c_str(), &st), 0);
	// The mode is still private after the chown, so the owner is the only ground left for the
	// refusals below.
	ASSERT_EQ(st.st_mode & 0777, 0700u);
	std::string other_point = work.path() + "/other";
	ASSERT_EQ(mkdir(other_point.c_str(), 0755), 0);
	struct command_case {
		const char *name;
		std::vector<std::string> arguments;
	};
	const command_case cases[] = {
		{"query", {"query", mount_point, "kernel"}},
		{"mount", {"mount", "-f", other_point}},
	};
	for (const command_case &row : cases) {
		program_result result = run_program(sorvexfs_argv(row.arguments), 10000);
		// Should the mount succeed after all, it is detached lazily, so that a failing run leaves
		// no mount behind in the work directory.
		if (is_mounted(other_point))
			run_program({"fusermount3", "-uz", other_point});
		EXPECT_EQ(result.exit_status, 1) << row.name << ": " << result.err;
		EXPECT_NE(result.err.find("runtime directory " + runtime_dir() +
				  " is not a directory private to this user"),
			std::string::npos)
			<< row.name << ": " << result.err;
		// Empty output shows that the query took no hits from the live mount's socket, which
		// answered it before the chown.
		EXPECT_EQ(result.out, "") << row.name;
	}
}

}  // namespace
