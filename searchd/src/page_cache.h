// The results pages answered lately, shared by the serving threads. Each is
// kept under a key that holds the index revision it was made from and the
// request's normalised parameters, so no answer ever comes from another
// revision than the one a fresh search would read. Once the pages pass the
// cache's bytes, the least recently asked go first; a page leaves the cache
// without waiting for the answers still sending it, which hold their own
// reference to its text. One lock guards the pages and their order.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "pages.h"

namespace searchd {

// What every answer of one page shares.
struct kept_page {
	std::shared_ptr<const page_parts> text;
	std::string content_type;  // empty: an HTML page
	std::string note;  // for the request log
};

class page_cache {
public:
	// Keeps pages of up to `capacity` bytes in all; 0 keeps none.
	explicit page_cache(size_t capacity) : capacity_(capacity) {}

	// The fields joined so that different fields never make the same key.
	static std::string key_of(std::initializer_list<std::string_view> fields);

	std::optional<kept_page> find(const std::string &key);
	// A page too big for a quarter of the cache is not kept: it would push
	// out many smaller ones asked as often.
	void keep(const std::string &key, kept_page page);
	bool keeps_pages() const { return capacity_ > 0; }

private:
	struct entry {
		std::string key;
		kept_page page;
		size_t bytes;
	};
	void drop_oldest();

	size_t capacity_;
	std::mutex lock_;
	size_t bytes_ = 0;
	std::list<entry> recent_;  // the most recently asked first
	// Keys viewed in their entry, which a list never moves.
	std::unordered_map<std::string_view, std::list<entry>::iterator> by_key_;
};

}  // namespace searchd
