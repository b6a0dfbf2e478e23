// Builds results pages in the search service's markup (title, excerpt, URL
// line, links), for tests that serve a
// page to the volume, and a whole HTTP response around one.
#pragma once

#include <string>
#include <vector>

struct page_hit {
	std::string url;
	std::string title;  // raw markup, as the page carries it
	std::string cache_url;  // empty: no "Cached" link
	std::string similar_url;
	std::string excerpt = "snippet text";  // raw markup, before the URL line
};

std::string results_page(int first, const std::vector<page_hit> &hits);
// n hits titled "Hit 1" ... "Hit n" at http://example.invalid/N, each with both links.
std::vector<page_hit> numbered_hits(int n);
std::string http_ok(const std::string &body);
