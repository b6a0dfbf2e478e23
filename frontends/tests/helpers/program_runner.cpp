// The sorvexfs program and FUSE mounts for the front-end tests. Waits poll in
// short steps and end at a deadline.
#include "helpers/program_runner.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Runs `sorvexfs mount -f` as a child process for each test, polls until the kernel lists its
// mount, then ends it by unmounting from outside and collecting its exit status. SetUp settles the
// environment and makes the mount point before start_mount, which needs both. A positive mount_pid
// means a child still has to be waited for, and TearDown goes by it. What mount_log returns is
// read from the log file handed to start_program, and failure messages quote it.
const std::chrono::milliseconds poll_step(10);
const int mount_wait_ms = 10000;
const int unmount_wait_ms = 15000;

// With lazy, `-uz` detaches the mount at once even while files in it are open; plain `-u` is
// refused as busy then.
bool run_fusermount_unmount(const std::string &path, bool lazy)
{
	std::vector<std::string> argv = {"fusermount3", lazy ? "-uz" : "-u", path};
	return run_program(argv, 10000).exit_status == 0;
}

}  // namespace

std::vector<std::string> sorvexfs_argv(const std::vector<std::string> &arguments)
{
	std::vector<std::string> argv = {SORVEXFS_PROGRAM};
	argv.insert(argv.end(), arguments.begin(), arguments.end());
	return argv;
}

std::vector<std::string> read_names(DIR *dir, size_t limit)
{
	std::vector<std::string> names;
	while (names.size() < limit) {
		dirent *entry = readdir(dir);
		if (entry == nullptr)
			break;
		names.push_back(entry->d_name);
	}
	return names;
}

// A failed opendir comes back as a single bracketed entry, so a comparison with the expected names
// fails and prints the reason.
std::vector<std::string> listing(const std::string &path)
{
	DIR *dir = opendir(path.c_str());
	if (dir == nullptr)
		return {"<opendir failed: " + std::string(strerror(errno)) + ">"};
	std::vector<std::string> names = read_names(dir);
	closedir(dir);
	return names;
}

bool is_mounted(const std::string &path)
{
	std::ifstream mounts("/proc/self/mounts");
	std::string device, where, type, rest;
	// Three fields are split at white space and getline takes the rest of the line, so the next
	// round starts at a new device. The path is compared as text and must be spelled as the kernel
	// lists it.
	while (mounts >> device >> where >> type && std::getline(mounts, rest))
		if (where == path && type == "fuse.sorvexfs")
			return true;
	return false;
}

std::string fuse_unavailable()
{
	if (access("/dev/fuse", R_OK | W_OK) != 0)
		return "/dev/fuse is missing or not usable: FUSE mounts cannot be tested here";
	if (run_program({"fusermount3", "-V"}, 10000).exit_status != 0)
		return "fusermount3 is absent: FUSE mounts cannot be tested here";
	return "";
}

void fuse_mount_test::SetUp()
{
	std::string reason = fuse_unavailable();
	// The skip returns from here with mount_pid still -1, so TearDown, which gtest runs even now,
	// waits for no program.
	if (!reason.empty())
		GTEST_SKIP() << reason;
	ASSERT_FALSE(work.path().empty());
	ASSERT_FALSE(runtime.path().empty());
	if (runtime_variable())
		setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
	else
		unsetenv("XDG_RUNTIME_DIR");
	mount_point = work.path() + "/mnt";
	ASSERT_EQ(mkdir(mount_point.c_str(), 0755), 0);
	start_mount();
}

void fuse_mount_test::start_mount()
{
	std::vector<std::string> arguments = {"mount", "-f"};
	for (const std::string &argument : mount_arguments())
		arguments.push_back(argument);
	arguments.push_back(mount_point);
	mount_pid = start_program(sorvexfs_argv(arguments), work.path() + "/mount.log");
	ASSERT_GT(mount_pid, 0);
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(mount_wait_ms);
	while (!is_mounted(mount_point) && std::chrono::steady_clock::now() < deadline) {
		int status = 0;
		// With WNOHANG, 0 means the child is still running. Any other result stops the wait at
		// once instead of letting it run to the deadline.
		ASSERT_EQ(waitpid(mount_pid, &status, WNOHANG), 0)
			<< "the mount ended early: " << mount_log();
		std::this_thread::sleep_for(poll_step);
	}
	ASSERT_TRUE(is_mounted(mount_point)) << "no mount after 10 s: " << mount_log();
	// The program still sets up after the kernel lists the mount; it is up once
	// its session answers, and the root's status is the first thing it answers.
	struct stat st;
	ASSERT_EQ(stat(mount_point.c_str(), &st), 0)
		<< "the mount does not answer: " << strerror(errno) << "\n"
		<< mount_log();
}

int fuse_mount_test::unmount_and_wait()
{
	// The lazy unmount is only the second try, for a mount that something still holds open.
	if (is_mounted(mount_point) && !run_fusermount_unmount(mount_point, false))
		run_fusermount_unmount(mount_point, true);
	final_status = wait_for_exit(mount_pid, unmount_wait_ms);
	// Cleared so that TearDown does not wait again for a process already collected here.
	mount_pid = -1;
	return final_status;
}

void fuse_mount_test::TearDown()
{
	if (mount_pid > 0) {
		EXPECT_EQ(unmount_and_wait(), 0)
			<< "the unmount did not end cleanly: " << mount_log();
	}
	// Catches a mount still listed after the wait, or one whose mount_pid a test's own
	// unmount_and_wait has already cleared.
	if (!mount_point.empty() && is_mounted(mount_point))
		run_fusermount_unmount(mount_point, true);
	unsetenv("XDG_RUNTIME_DIR");
}

std::string fuse_mount_test::mount_log() const
{
	return read_file(work.path() + "/mount.log");
}
