// Shards for the tests: the fixture's documents split in two beside one
// index of them all, whether Xapian's shard server is installed, and a
// xapian-tcpsrv serving an index folder on 127.0.0.1.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "corpus.h"

namespace searchd_test {

extern const char SHARD_SERVER[];

// The documents of the JSON-lines fixture corpus.jsonl.
std::vector<searchd::corpus_doc> fixture_documents();

// One index of all `docs`, and two shards: a third of them in one, the rest in
// the other, so that document numbers do not interleave into the same order.
void build_whole_and_shards(const std::vector<searchd::corpus_doc> &docs, const std::string &whole,
	const std::string &first, const std::string &second);

// True when `program` is an executable file in a folder of PATH.
bool on_path(const std::string &program);

// A shard server for `dir` at `port`; null when it does not listen.
std::unique_ptr<child_process> start_shard_at(const std::string &dir, unsigned short port);

// A shard server on a port that was free, which `port` is set to; a few
// tries in case another program takes the port between the check and the
// start.
std::unique_ptr<child_process> start_shard(const std::string &dir, unsigned short &port);

}  // namespace searchd_test
