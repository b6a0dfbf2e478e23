// The shared cache of results pages: see page_cache.h.
#include "page_cache.h"

namespace searchd {

namespace {

// What an entry costs besides its strings: list and table nodes, about.
const size_t ENTRY_OVERHEAD_BYTES = 160;
const size_t PAGE_SHARE_OF_CAPACITY = 4;

size_t bytes_of(const std::string &key, const kept_page &page)
{
	return ENTRY_OVERHEAD_BYTES + 2 * key.size() + page.text->before_time.size() +
		page.text->after_time.size() + page.content_type.size() + page.note.size();
}

}  // namespace

// Each field goes in behind its length: "ab", "c" gives 2:ab1:c, while "a", "bc" gives 1:a2:bc.
std::string page_cache::key_of(std::initializer_list<std::string_view> fields)
{
	std::string key;
	for (std::string_view field : fields) {
		key += std::to_string(field.size());
		key += ':';
		key += field;
	}
	return key;
}

std::optional<kept_page> page_cache::find(const std::string &key)
{
	std::lock_guard<std::mutex> hold(lock_);
	auto at = by_key_.find(key);
	if (at == by_key_.end())
		return std::nullopt;
	// Relinks the node without copying it, so the map's iterators and key views stay valid.
	recent_.splice(recent_.begin(), recent_, at->second);
	return at->second->page;
}

void page_cache::keep(const std::string &key, kept_page page)
{
	size_t bytes = bytes_of(key, page);
	// With capacity 0 every entry is over the limit. A page that passes fits an empty cache, so
	// the loop below ends before drop_oldest() could meet an empty list.
	if (bytes > capacity_ / PAGE_SHARE_OF_CAPACITY)
		return;
	std::lock_guard<std::mutex> hold(lock_);
	if (by_key_.count(key) > 0)  // made by another thread meanwhile
		return;
	while (bytes_ + bytes > capacity_)
		drop_oldest();
	recent_.push_front({key, std::move(page), bytes});
	// The view must be of the entry's own key, since the caller's string may go first.
	by_key_.emplace(recent_.front().key, recent_.begin());
	bytes_ += bytes;
}

void page_cache::drop_oldest()
{
	entry &oldest = recent_.back();
	bytes_ -= oldest.bytes;
	// Must precede pop_back(), which frees the string this map key views.
	by_key_.erase(oldest.key);
	recent_.pop_back();
}

}  // namespace searchd
