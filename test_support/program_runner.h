// Running programs from the tests: each child starts in a process group of its
// own with standard input from /dev/null, its output captured or logged, and
// every wait ends at a deadline, after which the child's group is killed.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct program_result {
	int exit_status = -1;  // -1: did not end in time, or was killed by a signal
	std::string out, err;
};

// Starts argv with standard output on out_fd and standard error on err_fd;
// `env` entries ("NAME=value") are added to this process's environment. The
// pid, or -1 when it cannot be started.
pid_t spawn_program(const std::vector<std::string> &argv, int out_fd, int err_fd,
	const std::vector<std::string> &env = {});
// Runs argv to its end (killed after timeout_ms) and captures its output.
program_result run_program(const std::vector<std::string> &argv, int timeout_ms = 30000,
	const std::vector<std::string> &env = {});
// Starts argv with stdout and stderr into the file at log_path.
pid_t start_program(const std::vector<std::string> &argv, const std::string &log_path);
// The exit status once the process ends within timeout_ms, else -1.
int wait_for_exit(pid_t pid, int timeout_ms);
