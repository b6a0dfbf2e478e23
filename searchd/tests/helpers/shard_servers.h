// Xapian's shard server for the tests: whether it is installed, and a
// xapian-tcpsrv serving an index folder on 127.0.0.1.
#pragma once

#include <memory>
#include <string>

#include "child_process.h"

namespace searchd_test {

extern const char SHARD_SERVER[];

// True when `program` is an executable file in a folder of PATH.
bool on_path(const std::string &program);

// A shard server for `dir` at `port`; null when it does not listen.
std::unique_ptr<child_process> start_shard_at(const std::string &dir, unsigned short port);

// A shard server on a port that was free, which `port` is set to; a few
// tries in case another program takes the port between the check and the
// start.
std::unique_ptr<child_process> start_shard(const std::string &dir, unsigned short &port);

}  // namespace searchd_test
