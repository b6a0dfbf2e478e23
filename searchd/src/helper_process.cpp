// Helper processes: started, read back, bounded and waited for; see
// helper_process.h.
#include "helper_process.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace searchd {

namespace {

// The sanitizers reserve terabytes of address space up front, so an
// address-space limit would stop every helper of such a build at its start;
// the time limits still hold there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const bool LIMIT_ADDRESS_SPACE = false;
#else
const bool LIMIT_ADDRESS_SPACE = true;
#endif

const size_t PIPE_CHUNK = 64 << 10;

struct descriptor {
	int fd = -1;
	~descriptor()
	{
		if (fd >= 0)
			close(fd);
	}
};

std::vector<char *> pointers_to(const std::vector<std::string> &strings, char **more)
{
	std::vector<char *> pointers;
	if (more != nullptr)
		for (char **entry = more; *entry != nullptr; ++entry)
			pointers.push_back(*entry);
	for (const std::string &text : strings)
		pointers.push_back(const_cast<char *>(text.c_str()));
	pointers.push_back(nullptr);
	return pointers;
}

// The helper started with its standard output on `output`; -1 with errno set
// when it cannot be.
pid_t spawn_helper(const helper_job &job, int output)
{
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	if (job.input >= 0)
		posix_spawn_file_actions_adddup2(&actions, job.input, STDIN_FILENO);
	posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
	if (job.quiet)
		posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
	std::vector<char *> argv = pointers_to(job.args, nullptr);
	std::vector<char *> env = pointers_to(job.marks, environ);
	pid_t pid = -1;
	int failed =
		posix_spawn(&pid, job.program.c_str(), &actions, nullptr, argv.data(), env.data());
	posix_spawn_file_actions_destroy(&actions);
	if (failed != 0) {
		errno = failed;
		return -1;
	}
	return pid;
}

int wait_for(pid_t pid)
{
	int status = 0;
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
	}
	return status;
}

}  // namespace

bool write_all(int fd, std::string_view bytes)
{
	while (!bytes.empty()) {
		ssize_t wrote = write(fd, bytes.data(), bytes.size());
		if (wrote < 0 && errno == EINTR)
			continue;
		if (wrote <= 0)
			return false;
		bytes.remove_prefix(static_cast<size_t>(wrote));
	}
	return true;
}

bool read_until(int fd, std::chrono::steady_clock::time_point deadline, size_t max,
	std::string &out)
{
	char chunk[PIPE_CHUNK];
	while (out.size() <= max) {
		auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
			deadline - std::chrono::steady_clock::now());
		if (left.count() <= 0)
			return false;
		pollfd ready{fd, POLLIN, 0};
		// A far deadline (none: time_point::max()) is waited for a poll at a time.
		int polled = poll(&ready, 1,
			static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
		if (polled == 0 || (polled < 0 && errno == EINTR))
			continue;  // the deadline, if it has come, is told above
		if (polled < 0)
			return true;
		ssize_t got = read(fd, chunk, sizeof chunk);
		if (got < 0 && errno == EINTR)
			continue;
		if (got <= 0)
			return true;
		out.append(chunk, static_cast<size_t>(got));
	}
	return true;
}

helper_outcome run_helper(const helper_job &job)
{
	helper_outcome outcome;
	int ends[2];
	if (pipe2(ends, O_CLOEXEC) != 0) {
		outcome.spawn_error = errno;
		return outcome;
	}
	descriptor from_helper{ends[0]}, to_parent{ends[1]};
	pid_t pid = spawn_helper(job, to_parent.fd);
	if (pid < 0) {
		outcome.spawn_error = errno;
		return outcome;
	}
	close(to_parent.fd);
	to_parent.fd = -1;
	outcome.in_time = read_until(from_helper.fd, job.deadline, job.output_max, outcome.output);
	if (!outcome.in_time || outcome.output.size() > job.output_max)
		kill(pid, SIGKILL);
	outcome.status = wait_for(pid);
	return outcome;
}

void limit_this_process(unsigned long seconds, unsigned long long memory_bytes)
{
	rlimit cpu{seconds, seconds + 1};
	setrlimit(RLIMIT_CPU, &cpu);
	rlimit no_core{0, 0};
	setrlimit(RLIMIT_CORE, &no_core);
	if (LIMIT_ADDRESS_SPACE) {
		rlimit space{memory_bytes, memory_bytes};
		setrlimit(RLIMIT_AS, &space);
	}
}

}  // namespace searchd
