// Spawning, watching and stopping the programs the tests run.
#include "child_process.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Runs a program in its own process group with its standard error on a pipe, and gathers what it
// writes there in one growing string. The constructor spawns the child, and the timed readers
// share one deadline-bound read step. Reaping the child clears its pid and then reads the pipe to
// its end, so the collected text is complete once the exit status is known. The free functions
// build on this to run a program to its end, and also find a free port and poll until something
// listens on it.
extern char **environ;

namespace searchd_test {

namespace {

int exit_status_of(int wait_status)
{
	return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

sockaddr_in loopback(unsigned short port)
{
	sockaddr_in address{};
	address.sin_family = AF_INET;
	address.sin_port = htons(port);
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	return address;
}

}  // namespace

child_process::child_process(const std::vector<std::string> &argv,
	const std::vector<std::string> &env)
{
	std::vector<std::string> environment;
	for (char **entry = environ; *entry != nullptr; ++entry)
		environment.emplace_back(*entry);
	environment.insert(environment.end(), env.begin(), env.end());
	// These arrays only borrow pointers into `argv` and `environment`, so neither may change
	// before the spawn. Both end in a null pointer, as the exec family expects.
	std::vector<char *> args, envp;
	for (const std::string &arg : argv)
		args.push_back(const_cast<char *>(arg.c_str()));
	args.push_back(nullptr);
	for (const std::string &entry : environment)
		envp.push_back(const_cast<char *>(entry.c_str()));
	envp.push_back(nullptr);

	int pipe_fds[2];
	// Close-on-exec keeps both pipe ends out of the child, while the copy that dup2 makes on
	// standard error stays open there.
	if (pipe2(pipe_fds, O_CLOEXEC) != 0)
		throw std::runtime_error("pipe failed");
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
	posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
	// A group of its own, so stopping it also stops the workers it forks.
	posix_spawnattr_t attributes;
	posix_spawnattr_init(&attributes);
	posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
	posix_spawnattr_setpgroup(&attributes, 0);
	int failed = posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), envp.data());
	posix_spawnattr_destroy(&attributes);
	posix_spawn_file_actions_destroy(&actions);
	// The parent must drop its write end, or reading the pipe would never reach the end of the
	// stream.
	close(pipe_fds[1]);
	errors_fd_ = pipe_fds[0];
	if (failed != 0) {
		// A destructor does not run for an object whose constructor throws, so the read end is
		// closed here.
		close(errors_fd_);
		throw std::runtime_error("cannot run " + argv[0]);
	}
}

child_process::~child_process()
{
	// wait() sets the pid to -1, so a child already reaped is not signalled again.
	if (pid_ > 0)
		stop(SIGKILL);
	if (errors_fd_ >= 0)
		close(errors_fd_);
}

child_process::read_outcome child_process::read_more(std::chrono::steady_clock::time_point deadline)
{
	auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
		deadline - std::chrono::steady_clock::now());
	pollfd ready{errors_fd_, POLLIN, 0};
	// The check for time left comes before poll, because a negative timeout would make poll wait
	// without limit.
	if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0)
		return read_outcome::timed_out;
	char buffer[1024];
	ssize_t n = read(errors_fd_, buffer, sizeof buffer);
	if (n <= 0)
		return read_outcome::ended;
	errors_.append(buffer, static_cast<size_t>(n));
	return read_outcome::data;
}

bool child_process::wait_for_line(const std::string &needle, int timeout_ms, size_t after)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
	for (;;) {
		size_t at = errors_.find(needle, after);
		// The newline is looked for after the needle, so a line still being written does not
		// count. Each round searches the whole text from `after`, so a needle split over two reads
		// is still found.
		if (at != std::string::npos && errors_.find('\n', at) != std::string::npos)
			return true;
		if (read_more(deadline) != read_outcome::data)
			return false;
	}
}

bool child_process::read_to_end(int timeout_ms)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
	read_outcome outcome;
	while ((outcome = read_more(deadline)) == read_outcome::data) {
	}
	return outcome == read_outcome::ended;
}

void child_process::drain()
{
	char buffer[1024];
	ssize_t n;
	while ((n = read(errors_fd_, buffer, sizeof buffer)) > 0)
		errors_.append(buffer, static_cast<size_t>(n));
}

int child_process::wait()
{
	int status = 0;
	while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
	}
	// Cleared as soon as the child is reaped, since the system may give that pid to another
	// process.
	pid_ = -1;
	drain();
	return exit_status_of(status);
}

int child_process::stop(int signal)
{
	// A negative pid addresses the whole group, whose id equals the child's pid because it was
	// spawned with group 0.
	kill(-pid_, signal);
	return wait();
}

void child_process::signal(int signal)
{
	kill(-pid_, signal);
}

run_result run_program(const std::vector<std::string> &argv, const std::vector<std::string> &env,
	int timeout_ms)
{
	child_process child(argv, env);
	// A program that runs out of time is killed with its group, so its status is reported as -1
	// unless it had already exited by itself.
	int status = child.read_to_end(timeout_ms) ? child.wait() : child.stop(SIGKILL);
	return {status, child.errors()};
}

run_result run_searchd(const std::vector<std::string> &args, const std::vector<std::string> &env)
{
	std::vector<std::string> argv{SEARCHD_PROGRAM};
	argv.insert(argv.end(), args.begin(), args.end());
	return run_program(argv, env);
}

unsigned short free_port()
{
	int sock = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in address = loopback(0);
	socklen_t length = sizeof address;
	// Binding to port 0 makes the kernel choose a port, which getsockname then reads back.
	bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address);
	getsockname(sock, reinterpret_cast<sockaddr *>(&address), &length);
	close(sock);
	return ntohs(address.sin_port);
}

bool wait_for_listener(unsigned short port, int timeout_ms)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
	while (std::chrono::steady_clock::now() < deadline) {
		// Each attempt takes a new socket, since one whose connect failed cannot be relied on for
		// another try.
		int sock = socket(AF_INET, SOCK_STREAM, 0);
		sockaddr_in address = loopback(port);
		bool up =
			connect(sock, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
		close(sock);
		if (up)
			return true;
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	return false;
}

}  // namespace searchd_test
