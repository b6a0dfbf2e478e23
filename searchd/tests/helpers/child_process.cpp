// Spawning, watching and stopping the programs the tests run.
#include "child_process.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace searchd_test {

namespace {

// An exit code lies in 0 to 255, so -1 can't be mistaken for one: a child that exits with 3 gives
// 3, one ended by SIGKILL gives -1.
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
	int pipe_fds[2];
	if (pipe2(pipe_fds, O_CLOEXEC) != 0)
		throw std::runtime_error("pipe failed");
	int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
	pid_ = spawn_program(argv, null_fd, pipe_fds[1], env);
	if (null_fd >= 0)
		close(null_fd);
	// The parent must drop its own copy of the write end, or reads from the pipe would never see
	// end of file after the child exits.
	close(pipe_fds[1]);
	errors_fd_ = pipe_fds[0];
	if (pid_ < 0) {
		// A constructor that throws gets no destructor call, so the read end is closed by hand
		// here.
		close(errors_fd_);
		throw std::runtime_error("cannot run " + argv[0]);
	}
}

child_process::~child_process()
{
	// wait() sets pid_ to -1, so a child already reaped isn't signalled again.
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
		// The search starts again at `after` on each pass, since a line may come in pieces: "rea"
		// and then "dy\n" match "ready" only once joined. The newline must follow the match, so an
		// unfinished last line doesn't count.
		size_t at = errors_.find(needle, after);
		if (at != std::string::npos && errors_.find('\n', at) != std::string::npos)
			return true;
		if (read_more(deadline) != read_outcome::data)
			return false;
	}
}

bool child_process::read_to_end(int timeout_ms)
{
	// One deadline covers all the reads, so a child that keeps writing can't extend the wait.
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
	pid_ = -1;
	// Output written just before the exit may still be in the pipe; it is moved to errors_ before
	// the status is returned.
	drain();
	return exit_status_of(status);
}

int child_process::stop(int signal)
{
	// A negative pid addresses the whole process group. Call this before wait(), which resets pid_
	// to -1.
	kill(-pid_, signal);
	return wait();
}

void child_process::signal(int signal)
{
	kill(-pid_, signal);
}

program_result run_searchd(const std::vector<std::string> &args,
	const std::vector<std::string> &env)
{
	std::vector<std::string> argv{SEARCHD_PROGRAM};
	argv.insert(argv.end(), args.begin(), args.end());
	return run_program(argv, 30000, env);
}

unsigned short free_port()
{
	int sock = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in address = loopback(0);
	socklen_t length = sizeof address;
	// Binding to port 0 makes the kernel choose a free port, which getsockname then reads back.
	bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address);
	getsockname(sock, reinterpret_cast<sockaddr *>(&address), &length);
	close(sock);
	return ntohs(address.sin_port);
}

held_port::held_port()
{
	sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_in address = loopback(0);
	socklen_t length = sizeof address;
	bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address);
	listen(sock, 1);
	getsockname(sock, reinterpret_cast<sockaddr *>(&address), &length);
	port = ntohs(address.sin_port);
}

held_port::~held_port()
{
	close(sock);
}

bool wait_for_listener(unsigned short port, int timeout_ms)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
	while (std::chrono::steady_clock::now() < deadline) {
		// Each attempt uses a new socket, as one whose connect failed can't be portably reused.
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
