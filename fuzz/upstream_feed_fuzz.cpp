// The service's reader of upstream answers (RSS, Atom, searx JSON, OpenSearch
// descriptions) on any bytes: it refuses or reads, and what it reads keeps
// its caps, holds valid UTF-8 and only links that may be followed.
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "text/text_util.h"
#include "upstream_feed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string_view bytes(reinterpret_cast<const char *>(data), size);
	try {
		searchd::feed_page page = searchd::parse_results_answer(bytes);
		FUZZ_CHECK(page.items.size() <= searchd::FEED_ITEMS_MAX);
		for (const searchd::feed_item &item : page.items) {
			FUZZ_CHECK(searchd::is_followable_link(item.url));
			FUZZ_CHECK(item.url.size() <= searchd::FEED_URL_BYTES_MAX);
			FUZZ_CHECK(item.title.size() <= searchd::FEED_TITLE_BYTES_MAX);
			FUZZ_CHECK(item.snippet.size() <= searchd::FEED_SNIPPET_BYTES_MAX);
			FUZZ_CHECK(is_valid_utf8(item.url) && is_valid_utf8(item.title) &&
				is_valid_utf8(item.snippet));
		}
	} catch (const searchd::feed_error &) {
	}
	try {
		searchd::feed_template found =
			searchd::parse_description(bytes, "http://127.0.0.1:8888/opensearch.xml");
		FUZZ_CHECK(found.url.find("{searchTerms}") != std::string::npos);
		FUZZ_CHECK(searchd::is_followable_link(found.url));
	} catch (const searchd::feed_error &) {
	}
	return 0;
}
