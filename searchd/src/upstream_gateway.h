// The upstream engines a search is also asked of: each given as an
// OpenSearch description document, a searx or SearXNG instance, or a
// results URL template holding {searchTerms}. A search asks every upstream
// side by side for as many pages as its depth needs (at most
// UPSTREAM_PAGES_MAX), each upstream within its own time limit; one that
// fails or runs late is reported, not waited for. Answers are kept a short
// while in a cache bounded in entries, bytes and age; libcurl's handles and
// connections are kept for the next search in a pool. Thread-safe: the
// serving threads share one gateway; the lock guards the resolved templates
// and the cache, and is never held across a transfer (the pool has its own).
#pragma once

#include <chrono>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "log.h"
#include "upstream_feed.h"
#include "upstream_fetch.h"

namespace searchd {

// Upstream pages asked for one search, at most, and hits asked of one page.
const size_t UPSTREAM_PAGES_MAX = 10;
const size_t UPSTREAM_COUNT_MAX = 100;
// The cache's bounds: answers are kept at most `age` long, `entries` of
// them and `bytes` in all (about), the least recently used going first.
// An age of zero keeps none.
struct cache_bounds {
	std::chrono::milliseconds age{60000};
	size_t entries = 512;
	size_t bytes = 32 * 1024 * 1024;
};

// One upstream's answer to one search.
struct upstream_answer {
	std::string name;  // host and port, as announced
	bool answered = false;  // else `failure` says why
	std::string failure;  // or, when answered, why some of it is missing
	std::vector<feed_item> items;  // in the upstream's order
	unsigned long total = 0;  // its estimate of all its hits
};

class upstream_gateway {
public:
	// Throws std::invalid_argument for a URL that is no http or https URL.
	upstream_gateway(const std::vector<std::string> &urls, double seconds, logger &log,
		cache_bounds bounds = {});

	bool empty() const { return upstreams_.empty(); }
	// The first `depth` hits of every upstream for `words`, in the order
	// the upstreams were given.
	std::vector<upstream_answer> search(const std::string &words, size_t depth);

private:
	struct upstream {
		std::string given;
		std::string name;
		std::optional<feed_template> resolved;  // guarded by lock_
	};
	struct cached_page {
		std::string url;
		feed_page page;
		std::chrono::steady_clock::time_point stored;
		size_t bytes;
	};
	struct search_run;

	std::optional<feed_page> cached(const std::string &url);
	void keep(const std::string &url, const feed_page &page);

	std::vector<upstream> upstreams_;
	std::chrono::milliseconds allowed_;
	logger &log_;
	cache_bounds bounds_;
	std::mutex lock_;
	std::list<cached_page> cache_;  // most recently used first
	std::unordered_map<std::string, std::list<cached_page>::iterator> cache_index_;
	size_t cache_bytes_ = 0;
	fetch_pool transfers_;
};

// The URL `pattern` asks for: its OpenSearch parameters filled in, any it
// does not know left empty.
std::string filled_template(const feed_template &pattern, const std::string &words, size_t start,
	size_t page, size_t count);

}  // namespace searchd
