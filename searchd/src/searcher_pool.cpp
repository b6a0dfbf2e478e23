// The per-thread searchers.
#include "searcher_pool.h"

namespace searchd {

searcher_pool::searcher_pool(std::string path, double time_limit, unsigned helpers)
	: path_(std::move(path)), time_limit_(time_limit), helpers_(path_, helpers)
{
}

search_index &searcher_pool::for_this_thread()
{
	// Read before the lock is taken: a reopen_all() that comes later leaves this thread's number
	// behind, so its next call reopens.
	unsigned generation = generation_;
	searcher *mine;
	{
		std::lock_guard<std::mutex> hold(lock_);
		auto [at, added] = searchers_.try_emplace(std::this_thread::get_id());
		if (added)
			at->second = {std::make_unique<search_index>(path_, time_limit_, &helpers_),
				generation};
		// Map nodes stay put while other threads insert, so the pointer outlives the lock.
		mine = &at->second;
	}
	if (mine->generation != generation) {
		mine->index->reopen_before_next_use();
		mine->generation = generation;
	}
	return *mine->index;
}

}  // namespace searchd
