// What an upstream search engine answers, read into plain records: RSS 2.0
// and Atom result feeds (with their OpenSearch totals), searx's JSON, and
// OpenSearch description documents. The answer comes from anyone: XML is
// read with a SAX parser that loads no DTD, expands no entity but the five
// predefined ones and reaches no network; items and every text are capped,
// texts made valid UTF-8, and only http, https and ftp links are kept.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace searchd {

// The most items taken from one answer, and the most bytes kept of each text.
const size_t FEED_ITEMS_MAX = 1000;
const size_t FEED_TITLE_BYTES_MAX = 512;
const size_t FEED_SNIPPET_BYTES_MAX = 400;
// Longer links are left out: the volume keeps at most 1023 bytes of one.
const size_t FEED_URL_BYTES_MAX = 1023;

struct feed_item {
	std::string url;
	std::string title;
	std::string snippet;  // plain text
};

struct feed_page {
	std::vector<feed_item> items;
	std::optional<unsigned long> total;  // the engine's estimate of all its hits
	size_t left_out = 0;  // items without a link that may be followed
};

// A results URL an OpenSearch description offers, with its numbering.
struct feed_template {
	std::string url;  // holds {searchTerms}, maybe {startIndex}, {startPage}, {count}
	long index_offset = 1;  // the number of the first hit
	long page_offset = 1;  // the number of the first page
};

// An answer that is no results feed or description, or is broken.
struct feed_error : std::runtime_error {
	using std::runtime_error::runtime_error;
};

// Reads an RSS 2.0 or Atom feed, or searx's JSON, telling them by their
// first bytes; throws feed_error.
feed_page parse_results_answer(std::string_view body);

// The best results URL of an OpenSearch description document (RSS before
// Atom), made absolute against `description_url`; throws feed_error, also
// when `body` is no description.
feed_template parse_description(std::string_view body, const std::string &description_url);

// True when `body` is an OpenSearch description document.
bool is_description(std::string_view body);

// Only these schemes lead anywhere harmless from an upstream's answer.
bool is_followable_link(std::string_view url);

}  // namespace searchd
