// One searcher per serving thread, made on the thread's first request, so
// that threads never share a Xapian database (which is not thread-safe)
// and a slow remote shard holds up only the thread that waits on it; and
// the helpers all of them hand parts of a big page to.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "search_index.h"

namespace searchd {

class searcher_pool {
public:
	// Searchers of the index at `path`, each search bounded by `time_limit`
	// seconds, sharing `helpers` threads and the marks of failed copies of
	// shards. Each searcher asks another copy of each shard first, so the
	// copies share the searches.
	searcher_pool(std::string path, double time_limit, unsigned helpers,
		shard_settings shards = {});

	// The calling thread's searcher.
	search_index &for_this_thread();
	// Has every searcher open the index anew before its next search.
	void reopen_all() { ++generation_; }

private:
	struct searcher {
		std::unique_ptr<search_index> index;
		unsigned generation;  // of the last reopen it took; touched by its thread only
	};

	std::string path_;
	double time_limit_;
	index_helpers helpers_;
	shard_settings shards_;
	replica_marks marks_;
	std::atomic<unsigned> generation_{0};
	std::mutex lock_;  // guards the map; each searcher is used by its own thread only
	std::map<std::thread::id, searcher> searchers_;
};

}  // namespace searchd
