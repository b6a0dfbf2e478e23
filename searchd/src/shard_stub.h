// The shards a stub file names, and how to reach each copy of them. The
// file is Xapian's stub format ("remote HOST:PORT", "remote :PROGRAM ARGS",
// "auto PATH", ...), one shard a line, with one more kind of line:
// "replica HOST:PORT" or "replica :PROGRAM ARGS" names another copy of the
// shard of the line above, asked when that one fails.
#pragma once

#include <string>
#include <vector>
#include <xapian.h>

namespace searchd {

struct shard_endpoint {
	enum class transport { local, tcp, program };
	transport how = transport::local;
	std::string where;  // the path, the host, or the program
	unsigned port = 0;  // tcp
	std::string args;  // program: its arguments, split at spaces
	std::string backend;  // local: Xapian's name for its kind ("auto", "glass", ...)

	// As the stub writes it: "HOST:PORT", ":PROGRAM ARGS" or the path.
	std::string name() const;
	// The context Xapian gives the errors of a connection to it.
	std::string error_context() const;
};

struct shard {
	std::vector<shard_endpoint> replicas;  // in the stub's order; at least one
};

// The shards of the stub file at `path`, local paths taken from the file's
// folder; throws Xapian::DatabaseOpeningError naming the file and line of
// anything it cannot use.
std::vector<shard> read_shard_stub(const std::string &path);

// One copy of a shard, opened; remote reads and writes wait at most
// `timeout` seconds, and so does the connect. Throws Xapian's errors.
Xapian::Database open_endpoint(const shard_endpoint &endpoint, double timeout);

}  // namespace searchd
