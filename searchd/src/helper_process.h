// A helper process: a program (most often this one again) started for one
// job it may not survive, so that its crash, loop or growth costs that job
// and not the service or the run that asked. Started with posix_spawn, not
// a fork, since a fork of a threaded process may inherit a lock another
// thread held; marked in its environment; its standard output read back
// within a deadline and a bound, and killed past either; then waited for.
// The limits a helper holds itself to are set by the helper, with
// limit_this_process.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace searchd {

struct helper_job {
	std::string program;  // the path started
	std::vector<std::string> args;  // its argv, the name it goes by first
	// "NAME=VALUE" entries added to this process's environment for it.
	std::vector<std::string> marks;
	int input = -1;  // its standard input when not -1, else this one's
	bool quiet = false;  // its standard error to /dev/null, else this one's
	std::chrono::steady_clock::time_point deadline =
		std::chrono::steady_clock::time_point::max();
	size_t output_max = size_t(1) << 20;  // killed past this much output
};

struct helper_outcome {
	int spawn_error = 0;  // errno when it could not be started; nothing else is set then
	std::string output;  // its standard output, up to output_max and a byte
	bool in_time = true;  // false when killed at the deadline
	int status = 0;  // as waitpid reports it
};

// Runs `job` to its end, or kills it at its deadline or past its output bound.
helper_outcome run_helper(const helper_job &job);

// Holds this process to `seconds` of CPU time and `memory_bytes` of address
// space (not under the sanitizers, which reserve terabytes up front), and
// has it leave no core file: for a helper, before it starts its job.
void limit_this_process(unsigned long seconds, unsigned long long memory_bytes);

// Writes all of `bytes` to `fd`; false when it cannot.
bool write_all(int fd, std::string_view bytes);

// Reads `fd` to its end or until `out` holds more than `max` bytes (true),
// or until the deadline (false).
bool read_until(int fd, std::chrono::steady_clock::time_point deadline, size_t max,
	std::string &out);

}  // namespace searchd
