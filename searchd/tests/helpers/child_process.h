// Programs run by the tests: the service's own command line and the Xapian
// shard server. A child is spawned (by test_support's program runner) in a
// process group of its own with its standard error on a pipe, and is killed
// with its group when the handle goes.
#pragma once

#include <cstdint>

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

#include "test_support/program_runner.h"

namespace searchd_test {

class child_process {
public:
	// `env` entries ("NAME=value") are added to this process's environment.
	child_process(const std::vector<std::string> &argv,
		const std::vector<std::string> &env = {});
	~child_process();
	child_process(const child_process &) = delete;
	child_process &operator=(const child_process &) = delete;

	// Reads standard error until a line holding `needle` arrives past byte
	// `after` of what was read (true) or the stream ends or `timeout_ms`
	// passes (false). Lines read are kept.
	bool wait_for_line(const std::string &needle, int timeout_ms = 5000, size_t after = 0);
	// Reads standard error until it ends (true) or `timeout_ms` passes.
	bool read_to_end(int timeout_ms);
	// Sends `signal` to the child's group, waits for the exit and returns the exit status
	// (-1 when killed by a signal), with the rest of standard error read.
	int stop(int signal);
	// Sends `signal` to the child's group, without waiting.
	void signal(int signal);
	// Waits for the exit; the exit status, -1 when killed by a signal.
	int wait();
	const std::string &errors() const { return errors_; }

private:
	enum class read_outcome { data, ended, timed_out };
	read_outcome read_more(std::chrono::steady_clock::time_point deadline);
	void drain();

	pid_t pid_ = -1;
	int errors_fd_ = -1;
	std::string errors_;
};

// Runs sorvexfs-searchd with `args` to its end.
program_result run_searchd(const std::vector<std::string> &args,
	const std::vector<std::string> &env = {});

// A TCP port on 127.0.0.1 that was free a moment ago.
unsigned short free_port();

// A listening socket on a free loopback port, held while it lives.
struct held_port {
	held_port();
	~held_port();
	held_port(const held_port &) = delete;
	held_port &operator=(const held_port &) = delete;
	int sock;
	uint16_t port;
};

// True once something accepts connections at 127.0.0.1:port.
bool wait_for_listener(unsigned short port, int timeout_ms = 5000);

}  // namespace searchd_test
