// Subprocesses for the front-end tests. Waits poll in short steps and end at a
// deadline; a process still running then is killed.
#include "helpers/program_runner.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace {

const std::chrono::milliseconds poll_step(10);
const int mount_wait_ms = 10000;
const int unmount_wait_ms = 15000;

std::vector<char *> c_argv(const std::vector<std::string> &argv)
{
	std::vector<char *> out;
	for (const std::string &arg : argv)
		out.push_back(const_cast<char *>(arg.c_str()));
	out.push_back(nullptr);
	return out;
}

pid_t spawn(const std::vector<std::string> &argv, int out_fd, int err_fd)
{
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
	posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
	posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
	std::vector<char *> args = c_argv(argv);
	pid_t pid = -1;
	if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
		pid = -1;
	posix_spawn_file_actions_destroy(&actions);
	return pid;
}

int exit_status_of(int wait_status)
{
	return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

bool run_fusermount_unmount(const std::string &path, bool lazy)
{
	std::vector<std::string> argv = {"fusermount3", lazy ? "-uz" : "-u", path};
	return run_program(argv, 10000).exit_status == 0;
}

}  // namespace

program_result run_program(const std::vector<std::string> &argv, int timeout_ms)
{
	program_result result;
	int out[2], err[2];
	if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
		return result;
	pid_t pid = spawn(argv, out[1], err[1]);
	close(out[1]);
	close(err[1]);
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
	pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
	std::string *sinks[2] = {&result.out, &result.err};
	int open_pipes = pid > 0 ? 2 : 0;
	while (open_pipes > 0 && std::chrono::steady_clock::now() < deadline) {
		if (poll(fds, 2, 50) <= 0)
			continue;
		for (int i = 0; i < 2; i++) {
			if (fds[i].fd < 0 || fds[i].revents == 0)
				continue;
			char buffer[4096];
			ssize_t got = read(fds[i].fd, buffer, sizeof(buffer));
			if (got > 0) {
				sinks[i]->append(buffer, (size_t)got);
			} else {
				close(fds[i].fd);
				fds[i].fd = -1;
				open_pipes--;
			}
		}
	}
	for (pollfd &fd : fds)
		if (fd.fd >= 0)
			close(fd.fd);
	if (pid > 0) {
		auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
			deadline - std::chrono::steady_clock::now());
		result.exit_status = wait_for_exit(pid, std::max<int>(0, (int)left.count()));
	}
	return result;
}

std::vector<std::string> sorvexfs_argv(const std::vector<std::string> &arguments)
{
	std::vector<std::string> argv = {SORVEXFS_PROGRAM};
	argv.insert(argv.end(), arguments.begin(), arguments.end());
	return argv;
}

pid_t start_program(const std::vector<std::string> &argv, const std::string &log_path)
{
	int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
	if (log < 0)
		return -1;
	pid_t pid = spawn(argv, log, log);
	close(log);
	return pid;
}

int wait_for_exit(pid_t pid, int timeout_ms)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
	for (;;) {
		int status = 0;
		pid_t done = waitpid(pid, &status, WNOHANG);
		if (done == pid)
			return exit_status_of(status);
		if (done < 0)
			return -1;
		if (std::chrono::steady_clock::now() >= deadline)
			break;
		std::this_thread::sleep_for(poll_step);
	}
	kill(pid, SIGKILL);
	waitpid(pid, nullptr, 0);
	return -1;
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
	if (is_mounted(mount_point) && !run_fusermount_unmount(mount_point, false))
		run_fusermount_unmount(mount_point, true);
	final_status = wait_for_exit(mount_pid, unmount_wait_ms);
	mount_pid = -1;
	return final_status;
}

void fuse_mount_test::TearDown()
{
	if (mount_pid > 0) {
		EXPECT_EQ(unmount_and_wait(), 0)
			<< "the unmount did not end cleanly: " << mount_log();
	}
	if (!mount_point.empty() && is_mounted(mount_point))
		run_fusermount_unmount(mount_point, true);
	unsetenv("XDG_RUNTIME_DIR");
}

std::string fuse_mount_test::mount_log() const
{
	return read_file(work.path() + "/mount.log");
}
