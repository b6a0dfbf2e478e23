// The HTML pages the service answers with. The results page keeps to the
// fixed markup the volume's scanner reads: it begins with "<html><head>",
// announces ">Results <b>FIRST</b> - <b>LAST</b>" before anything else in
// bold, and gives each hit as "<p class=g><a class=l href=...>" followed by
// its title, snippet, and the " <a class=fl" links "Cached" and "Similar
// pages", in that order (a hit from an upstream engine has neither: there
// is no stored copy of it). Every page's head names the OpenSearch
// description, so a browser offers to add the service. Every text from the
// index or an upstream is escaped, every URL made safe for an href, and
// only URLs of a few schemes become links.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "search_index.h"

namespace searchd {

// What the volume keeps of a title: at most this many bytes once decoded,
// read from at most this many bytes of markup.
const size_t TITLE_TEXT_MAX = 69;
const size_t TITLE_MARKUP_MAX = 279;

struct results_view {
	std::string words;  // the query, or empty for a similar-pages search
	std::string similar_to;  // title of the document a similar-pages search started from
	Xapian::docid similar_id = 0;
	unsigned num = 0;
	double seconds = 0;
	std::string base_url;  // "http://host:port", the start of the cached and similar links
	const search_results *results = nullptr;
	// Sources that gave nothing or only part ("NAME: REASON"), announced.
	std::vector<std::string> left_out;
};

// A page cut where it says how long the search took: answers of the same
// page share the two parts, each with its own time between them.
struct page_parts {
	std::string before_time;
	std::string after_time;

	// The page whole, as one answer sends it.
	std::string with_time(double seconds) const;
	bool operator==(const page_parts &other) const
	{
		return before_time == other.before_time && after_time == other.after_time;
	}
};

// The seconds a search took, as a results page says them.
std::string seconds_text(double seconds);

// A hit's entry on the results page of `view`, which needs only the
// view's words, num and base URL; safe to make on several threads at once.
std::string entry_markup(const search_hit &hit, const results_view &view);
// Hits with an entry made already keep it; the view's seconds are not used.
page_parts results_page(const results_view &view);
std::string cached_page(const stored_page &page, const std::string &words);
std::string home_page();
std::string error_page(int status, const std::string &reason, const std::string &message);

// The title, escaped, its matching words in <b>, cut at a character
// boundary with "..." so the volume gets it whole: within TITLE_TEXT_MAX
// bytes of text and TITLE_MARKUP_MAX bytes of markup.
std::string title_markup(const std::string &title,
	const std::vector<std::pair<size_t, size_t>> &matches);

// Only http, https and file URLs of the index become links in these pages
// (an upstream's hits hold only http, https and ftp ones): any other scheme
// (javascript:, data:, ...) could run in the reader's browser.
bool is_live_link(const std::string &url);

}  // namespace searchd
