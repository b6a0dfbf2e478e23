// Subprocesses for the tests. Waits poll in short steps and end at a deadline;
// a process still running then is killed with its group, so the workers it
// forked go with it.
#include "test_support/program_runner.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace {

// wait_for_exit sleeps this long between two looks at the child, so an exit is noticed about 10 ms
// late at worst in normal scheduling.
const std::chrono::milliseconds poll_step(10);

// The pointers lead into the strings' own storage, so the vector passed in must outlive the result
// and stay unchanged. The closing null is how posix_spawnp finds the end of both lists.
std::vector<char *> c_strings(const std::vector<std::string> &strings)
{
	std::vector<char *> out;
	for (const std::string &string : strings)
		out.push_back(const_cast<char *>(string.c_str()));
	out.push_back(nullptr);
	return out;
}

// The comparison takes in the '=' itself, so the setting "PATH=/x" matches the entry "PATH=/bin"
// but not "PATHEXT=1". The setting must contain an '='.
bool names_variable(const std::string &entry, const std::string &setting)
{
	size_t end = setting.find('=');
	return entry.compare(0, end + 1, setting, 0, end + 1) == 0;
}

// This process's environment with `env` set over it: an entry of the same name
// goes, since getenv would find the first of two.
std::vector<std::string> environment_with(const std::vector<std::string> &env)
{
	std::vector<std::string> environment;
	for (char **entry = environ; *entry != nullptr; ++entry)
		if (std::none_of(env.begin(), env.end(), [entry](const std::string &setting) {
			    return names_variable(*entry, setting);
		    }))
			environment.emplace_back(*entry);
	environment.insert(environment.end(), env.begin(), env.end());
	return environment;
}

// A normal exit gives 0 to 255, so -1 for a death by signal cannot be mistaken for one.
int exit_status_of(int wait_status)
{
	return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

}  // namespace

pid_t spawn_program(const std::vector<std::string> &argv, int out_fd, int err_fd,
	const std::vector<std::string> &env)
{
	std::vector<std::string> environment = environment_with(env);
	std::vector<char *> args = c_strings(argv), envp = c_strings(environment);
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
	// The copies made by dup2 are not close-on-exec, so the child keeps descriptors 1 and 2 while
	// originals opened with O_CLOEXEC close at exec.
	posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
	posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
	posix_spawnattr_t attributes;
	posix_spawnattr_init(&attributes);
	posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
	// Group 0 means a new group numbered like the child's pid, which is what lets wait_for_exit
	// kill the whole group through -pid.
	posix_spawnattr_setpgroup(&attributes, 0);
	pid_t pid = -1;
	if (posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data()) != 0)
		pid = -1;
	posix_spawnattr_destroy(&attributes);
	posix_spawn_file_actions_destroy(&actions);
	return pid;
}

program_result run_program(const std::vector<std::string> &argv, int timeout_ms,
	const std::vector<std::string> &env)
{
	program_result result;
	int out[2], err[2];
	if (pipe2(out, O_CLOEXEC) != 0)
		return result;
	if (pipe2(err, O_CLOEXEC) != 0) {
		close(out[0]);
		close(out[1]);
		return result;
	}
	pid_t pid = spawn_program(argv, out[1], err[1], env);
	// The parent has to drop its write ends: while it held them, the reads below would never see
	// end of file.
	close(out[1]);
	close(err[1]);
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
	pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
	std::string *sinks[2] = {&result.out, &result.err};
	int open_pipes = pid > 0 ? 2 : 0;
	while (open_pipes > 0 && std::chrono::steady_clock::now() < deadline) {
		// The 50 ms limit brings the loop back to its deadline check even when the child stays
		// silent. An interrupted poll is simply tried again.
		if (poll(fds, 2, 50) <= 0)
			continue;
		for (int i = 0; i < 2; i++) {
			// Any event counts, not just POLLIN: a hang-up leads to a read of 0 bytes, which
			// closes the pipe below.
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
		// Reading and waiting share one deadline. If it has passed, the remaining time is clamped
		// to 0, and wait_for_exit still checks once for an exit before it kills.
		auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
			deadline - std::chrono::steady_clock::now());
		result.exit_status = wait_for_exit(pid, std::max<int>(0, (int)left.count()));
	}
	return result;
}

pid_t start_program(const std::vector<std::string> &argv, const std::string &log_path)
{
	int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
	if (log < 0)
		return -1;
	pid_t pid = spawn_program(argv, log, log);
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
	kill(-pid, SIGKILL);
	// Reaps the killed child, so that it does not stay behind as a zombie.
	waitpid(pid, nullptr, 0);
	return -1;
}
