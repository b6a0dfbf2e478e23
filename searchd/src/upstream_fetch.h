// HTTP GETs to upstream engines through libcurl, many side by side on the
// calling thread (one multi handle per set), each with a deadline of its
// own, a cap on the bytes it may bring (after decompression) and a bounded
// number of redirects, only to http and https. https checks the system's
// certificates; the usual proxy variables are honoured. A set keeps its
// easy handles and its connections when their transfers end, and a pool
// keeps idle sets between searches: a search reuses an earlier one's
// handles, DNS answers and the connections upstreams keep alive (libcurl
// asks again, once, on a new connection when a kept one turns out closed).
// A set is not thread-safe: one thread at a time; the pool is.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace searchd {

// The most bytes one answer may bring, once decompressed.
const size_t UPSTREAM_ANSWER_BYTES_MAX = 4 * 1024 * 1024;
// The most redirects one request follows.
const long UPSTREAM_REDIRECTS_MAX = 5;

struct fetch_outcome {
	size_t tag = 0;  // the caller's, from add()
	bool ok = false;  // a 2xx answer came whole
	std::string body;
	std::string failure;  // why not, when not ok
	bool timed_out = false;  // cut off at its deadline
};

class fetch_set {
public:
	// Keeps at most `connections_kept` connections open between transfers.
	explicit fetch_set(long connections_kept);
	~fetch_set();
	fetch_set(const fetch_set &) = delete;
	fetch_set &operator=(const fetch_set &) = delete;

	// Starts a GET of `url`, cut off at `deadline`.
	void add(const std::string &url, std::chrono::steady_clock::time_point deadline,
		size_t tag);
	// Transfers still running.
	bool running() const { return !transfers_.empty(); }
	// Waits for the next transfer to end and gives its outcome; only while
	// running().
	fetch_outcome next();

private:
	struct transfer;
	void *multi_;
	std::vector<std::unique_ptr<transfer>> transfers_;  // running
	std::vector<std::unique_ptr<transfer>> spare_;  // ended, their handles ready again
};

// The most idle sets a pool keeps: as many as serving threads search at
// once on a small machine; a set given back past it is closed.
const size_t FETCH_SETS_IDLE_MAX = 16;

// Idle sets, the most recently used taken first (its connections are the
// likeliest still open). The lock guards `idle_` alone.
class fetch_pool {
public:
	explicit fetch_pool(long connections_kept) : connections_kept_(connections_kept) {}

	// A set for the caller alone: an idle one, else a new one.
	std::unique_ptr<fetch_set> take();
	// Keeps `set` for a later take(), unless it still runs transfers or
	// the pool is full.
	void give_back(std::unique_ptr<fetch_set> set);

private:
	long connections_kept_;
	std::mutex lock_;
	std::vector<std::unique_ptr<fetch_set>> idle_;
};

// A set taken from a pool for one scope and given back at its end.
class fetch_lease {
public:
	explicit fetch_lease(fetch_pool &pool) : pool_(pool), set_(pool.take()) {}
	~fetch_lease() { pool_.give_back(std::move(set_)); }
	fetch_lease(const fetch_lease &) = delete;
	fetch_lease &operator=(const fetch_lease &) = delete;

	fetch_set *operator->() const { return set_.get(); }

private:
	fetch_pool &pool_;
	std::unique_ptr<fetch_set> set_;
};

}  // namespace searchd
