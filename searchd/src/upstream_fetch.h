// HTTP GETs to upstream engines through libcurl, many side by side on the
// calling thread (one multi handle per set), each with a deadline of its
// own, a cap on the bytes it may bring (after decompression) and a bounded
// number of redirects, only to http and https. https checks the system's
// certificates; the usual proxy variables are honoured. Not thread-safe:
// one set per thread at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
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
	fetch_set();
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
	std::vector<std::unique_ptr<transfer>> transfers_;
};

}  // namespace searchd
