// What the service answers to one request, apart from HTTP itself: parses
// the request target strictly (a bad percent escape, a missing q or a num
// out of range is a 400, never a guess), runs the search of the local index,
// the upstream engines or both (fused), and renders the page, as HTML or
// RSS. Pages of the local index alone come from the shared page cache
// when it holds them at the index's revision. Used from the server's
// request threads, a router and its searcher to each.
#pragma once

#include <memory>
#include <string>

#include "page_cache.h"
#include "search_index.h"
#include "upstream_gateway.h"

namespace searchd {

// Results per page when the request names none, and the most it may ask.
const unsigned NUM_DEFAULT = 10;
const unsigned NUM_MAX = 1000;
// The deepest rank a page may start at.
const unsigned START_MAX = 100000;

struct http_answer {
	int status = 200;
	// The body; with `page`, what stands between the page's two parts.
	std::string body;
	std::string note;  // what was asked and found, for the request log
	// What the body was made from, to let go of once it is sent: the hits
	// of a big page take a while to free, and the client need not wait.
	std::shared_ptr<const void> made_from;
	std::string content_type;  // empty: an HTML page
	// A results page's text, shared with every other answer of that page.
	std::shared_ptr<const page_parts> page;
};

class router {
public:
	// Any may be null: a service of upstreams only, of no upstreams, or
	// without a page cache.
	router(search_index *index, upstream_gateway *gateway, page_cache *cache = nullptr)
		: index_(index), gateway_(gateway), cache_(cache)
	{
	}

	// `base_url` ("http://host:port") starts the cached and similar links;
	// `accept` is the request's Accept header, or empty.
	http_answer answer(const std::string &method, const std::string &target,
		const std::string &base_url, const std::string &accept = "");

private:
	http_answer route(const std::string &method, const std::string &target,
		const std::string &base_url, const std::string &accept);

	search_index *index_;
	upstream_gateway *gateway_;
	page_cache *cache_;
};

}  // namespace searchd
