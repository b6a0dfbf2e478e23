// The per-thread searchers.
#include "searcher_pool.h"

namespace searchd {

searcher_pool::searcher_pool(std::string path, double time_limit, unsigned helpers,
	shard_settings shards)
	: path_(std::move(path)), time_limit_(time_limit), helpers_(path_, helpers),
	  shards_(std::move(shards)), marks_(shards_.retry_seconds)
{
	// Shared, so a copy that one thread's searcher marks down is passed over by the others too.
	shards_.marks = &marks_;
}

search_index &searcher_pool::for_this_thread()
{
	// Read once: a change during this call leaves the older number noted, so the next call
	// reopens.
	unsigned generation = generation_;
	searcher *mine;
	{
		std::lock_guard<std::mutex> hold(lock_);
		auto [at, added] = searchers_.try_emplace(std::this_thread::get_id());
		if (added) {
			shard_settings mine_to_ask = shards_;
			// The new entry is already counted: the first thread gets 0, the second 1, spreading
			// them over the copies.
			mine_to_ask.first_replica = static_cast<unsigned>(searchers_.size() - 1);
			at->second = {std::make_unique<search_index>(path_, time_limit_, &helpers_,
					      std::move(mine_to_ask)),
				generation};
		}
		mine = &at->second;
	}
	if (mine->generation != generation) {
		mine->index->reopen_before_next_use();
		mine->generation = generation;
	}
	return *mine->index;
}

}  // namespace searchd
