// Shared test tools for the search service: fixture paths, a scratch
// folder, an index built from a fixture, an in-process server on an
// ephemeral 127.0.0.1 port with its log captured, and a raw-socket client
// that sends exact bytes, from any loopback address, and reads to the end
// of the stream.
#pragma once

#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "corpus.h"
#include "http_server.h"
#include "search_index.h"
#include "test_support/files.h"
#include "test_support/temp_directory.h"

namespace searchd_test {

std::string fixture(const std::string &name);
// A recorded upstream answer under fixtures/upstream, with the OpenSearch
// namespace filled in where it says @OPENSEARCH_NAMESPACE@.
std::string upstream_answer(const std::string &name);

// The exact request the volume sends for `target`: HTTP/1.0, bare line
// feeds, no Host line.
std::string volume_request(const std::string &target);

// A literal's bytes, NULs included.
template <size_t N>
std::string bytes_of(const char (&literal)[N])
{
	return std::string(literal, N - 1);
}

// `text` written in UTF-16 (`unit` 2) or UTF-32 (`unit` 4), without a
// byte-order mark.
std::string unicode_bytes(std::u32string_view text, int unit, bool big_endian);

// The test support every test tree shares, under this tree's names.
using ::read_file;
using ::write_file;
using scratch_dir = ::temp_directory;

// Hands each document a reader gives to a function and keeps each report of
// input passed over as "where: reason".
class function_sink : public searchd::corpus_sink {
public:
	explicit function_sink(std::function<void(searchd::corpus_doc &&)> on_add)
		: on_add_(std::move(on_add))
	{
	}
	void add(searchd::corpus_doc &&doc) override { on_add_(std::move(doc)); }
	void skip(const std::string &where, const std::string &reason) override
	{
		skipped.push_back(where + ": " + reason);
	}
	std::vector<std::string> skipped;

private:
	std::function<void(searchd::corpus_doc &&)> on_add_;
};

// Passes everything on to `next`, but first changes each named file (by
// its last path component) the moment the reader, done listing, asks
// whether it is unchanged, which is the last moment before the file is
// read. Each change is made once, and then taken out of `swaps`.
class swapping_sink : public searchd::corpus_sink {
public:
	swapping_sink(searchd::corpus_sink &next,
		std::map<std::string, std::function<void()>> &swaps)
		: next_(next), swaps_(swaps)
	{
	}
	void add(searchd::corpus_doc &&doc) override { next_.add(std::move(doc)); }
	void add_read(const std::string &where, size_t bytes, document_reader read) override
	{
		next_.add_read(where, bytes, std::move(read));
	}
	void skip(const std::string &where, const std::string &reason) override
	{
		next_.skip(where, reason);
	}
	bool unchanged(const std::string &url, const std::string &stamp) override;
	bool unchanged_members(const std::string &prefix, const std::string &stamp) override
	{
		return next_.unchanged_members(prefix, stamp);
	}
	void expect(size_t count) override { next_.expect(count); }

private:
	searchd::corpus_sink &next_;
	std::map<std::string, std::function<void()>> &swaps_;
};

// Builds an index of the JSON-lines fixture `name` at `dir`.
void build_fixture_index(const std::string &dir, const std::string &name = "corpus.jsonl");

// A suite whose tests share one index of the JSON-lines fixture, built once.
class indexed_suite : public ::testing::Test {
protected:
	static void SetUpTestSuite();
	static void TearDownTestSuite();
	static std::string index_path();

private:
	static scratch_dir *dir_;
};

struct raw_reply {
	std::string text;  // everything received
	bool ended = false;  // the server closed the stream
	int status() const;  // from the status line; 0 when there is none
	std::string body() const;
};

// A connection to 127.0.0.1:port from the loopback address `source`; -1
// when it cannot be made.
int connect_from(uint16_t port, const std::string &source = "127.0.0.1");
bool send_all(int sock, const std::string &bytes);
// Reads until the server closes or `timeout_ms` passes.
raw_reply read_reply(int sock, int timeout_ms = 5000);

// Sends `request` to 127.0.0.1:port from `source`, optionally half-closes,
// and reads until the server closes or `timeout_ms` passes.
raw_reply exchange(uint16_t port, const std::string &request, bool half_close = false,
	int timeout_ms = 5000, const std::string &source = "127.0.0.1");

// A fixture index searched by a server running in this process, logging
// everything (debug lines too) into a list.
class served_index {
public:
	explicit served_index(const std::string &index_path, unsigned request_timeout = 10);
	served_index(const std::string &index_path, searchd::server_options options);
	uint16_t port() const { return server_->port(); }
	searchd::http_server &server() { return *server_; }
	raw_reply get(const std::string &target) const
	{
		return exchange(port(), volume_request(target));
	}
	std::vector<std::string> log_lines() const;

private:
	mutable std::mutex log_lock_;
	std::vector<std::string> log_;
	searchd::logger log_to_list_;
	std::unique_ptr<searchd::http_server> server_;
};

// Occurrences of `needle` in `text`.
size_t count_of(const std::string &text, const std::string &needle);

// The body of each hit entry of a results page, split at the hit markers.
std::vector<std::string> hit_entries(const std::string &page);

}  // namespace searchd_test
