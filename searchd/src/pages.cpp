// Rendering of the results, cached-copy, home and error pages.
#include "pages.h"

#include <algorithm>
#include <cstdio>

#include "text/text_util.h"

namespace searchd {

namespace {

const char ELLIPSIS[] = "...";
const size_t ELLIPSIS_BYTES = sizeof ELLIPSIS - 1;
const char BOLD_OPEN[] = "<b>";
const char BOLD_CLOSE[] = "</b>";
const size_t BOLD_CLOSE_BYTES = sizeof BOLD_CLOSE - 1;
// A hit's markup besides its URLs, title and snippet, about.
const size_t HIT_MARKUP_BYTES = 200;

const char SEARCH_LINK[] = "<link rel=\"search\" type=\"application/opensearchdescription+xml\" "
			   "title=\"Sorvex\" href=\"/opensearch.xml\">";
const char PAGE_STYLE[] = "<style>body{font-family:sans-serif;margin:1em 2em;max-width:50em}"
			  "p.g{margin:1.2em 0}.a{color:#080}a.fl{color:#77c;font-size:90%}"
			  "pre{white-space:pre-wrap}</style>";

// Adds the title's markup to `out`, the matches in <b>, as much of it as
// fits in `text_max` bytes of text and `markup_max` bytes of markup; false
// when some was left out.
bool append_fitted_title(std::string &out, const std::string &title,
	const std::vector<std::pair<size_t, size_t>> &matches, size_t text_max, size_t markup_max)
{
	size_t markup_start = out.size();
	size_t text_bytes = 0;
	size_t match = 0;
	bool bold = false;
	for (size_t at = 0; at < title.size();) {
		while (match < matches.size() && matches[match].second <= at)
			++match;
		bool in_match = match < matches.size() && matches[match].first <= at;
		size_t length = std::min(utf8_sequence_length(title[at]), title.size() - at);
		// Each character goes in with the tag it opens or closes, and out
		// again when it does not fit.
		size_t before = out.size();
		if (bold != in_match)
			out += bold ? BOLD_CLOSE : BOLD_OPEN;
		append_html_escaped(out, std::string_view(title).substr(at, length));
		size_t closing = in_match ? BOLD_CLOSE_BYTES : 0;
		if (text_bytes + length > text_max ||
			out.size() - markup_start + closing > markup_max) {
			out.resize(before);
			if (bold)
				out += BOLD_CLOSE;
			return false;
		}
		bold = in_match;
		text_bytes += length;
		at += length;
	}
	if (bold)
		out += BOLD_CLOSE;
	return true;
}

// Adds an ASCII title that fits whole, the usual one, in runs of text
// rather than a character at a time; false, and `out` kept, for any other.
// Touching matches share one <b>, as they do a character at a time.
bool append_whole_ascii_title(std::string &out, const std::string &title,
	const std::vector<std::pair<size_t, size_t>> &matches)
{
	if (title.size() > TITLE_TEXT_MAX || !std::all_of(title.begin(), title.end(), [](char c) {
		    return static_cast<unsigned char>(c) < 0x80;
	    }))
		return false;
	std::string_view text(title);
	size_t start = out.size();
	size_t at = 0;
	for (size_t m = 0; m < matches.size(); ++m) {
		size_t first = std::max(at, matches[m].first);
		size_t stop = std::min(title.size(), matches[m].second);
		while (m + 1 < matches.size() && matches[m + 1].first == stop)
			stop = std::min(title.size(), matches[++m].second);
		if (first >= stop)
			continue;
		append_html_escaped(out, text.substr(at, first - at));
		out += BOLD_OPEN;
		append_html_escaped(out, text.substr(first, stop - first));
		out += BOLD_CLOSE;
		at = stop;
	}
	append_html_escaped(out, text.substr(at));
	if (out.size() - start <= TITLE_MARKUP_MAX)
		return true;
	out.resize(start);
	return false;
}

void append_title_markup(std::string &out, const std::string &title,
	const std::vector<std::pair<size_t, size_t>> &matches)
{
	size_t start = out.size();
	if (append_whole_ascii_title(out, title, matches) ||
		append_fitted_title(out, title, matches, TITLE_TEXT_MAX, TITLE_MARKUP_MAX))
		return;
	out.resize(start);
	append_fitted_title(out, title, matches, TITLE_TEXT_MAX - ELLIPSIS_BYTES,
		TITLE_MARKUP_MAX - ELLIPSIS_BYTES);
	out += ELLIPSIS;
}

void append_cached_link(std::string &out, const std::string &base_url, Xapian::docid id)
{
	out += base_url;
	out += "/cache?id=";
	out += std::to_string(id);
}

void append_similar_link(std::string &out, const std::string &base_url, Xapian::docid id,
	unsigned num)
{
	out += base_url;
	out += "/search?hl=en&num=";
	out += std::to_string(num);
	out += "&similar=";
	out += std::to_string(id);
}

// Room for a hit's paragraph, about: what holds its length besides the
// fixed markup, URLs at worst escaped and the title at its longest.
size_t hit_bytes(const search_hit &hit, const results_view &view)
{
	return HIT_MARKUP_BYTES + 2 * hit.url.size() + TITLE_MARKUP_MAX +
		hit.snippet_markup.size() + 2 * view.base_url.size();
}

std::string page_head(const std::string &title)
{
	return "<html><head><meta charset=\"utf-8\"><title>" + html_escape(title) + "</title>" +
		SEARCH_LINK + PAGE_STYLE + "</head><body>\n";
}

std::string search_form(const std::string &words, unsigned num)
{
	std::string out = "<form action=\"/search\" method=\"get\"><a href=\"/\">Sorvex</a> "
			  "<input type=\"hidden\" name=\"hl\" value=\"en\">"
			  "<input name=\"q\" size=\"50\" value=\"" +
		html_escape(words) + "\"> ";
	if (num > 0)
		out += "<input type=\"hidden\" name=\"num\" value=\"" + std::to_string(num) + "\">";
	return out + "<input type=\"submit\" value=\"Search\"></form>\n";
}

std::string search_target(const results_view &view, Xapian::doccount start)
{
	std::string target = "/search?hl=en&num=" + std::to_string(view.num);
	target += view.similar_id != 0 ? "&similar=" + std::to_string(view.similar_id)
				       : "&q=" + form_encode(view.words);
	return target + "&start=" + std::to_string(start);
}

// Said after the counts, in plain text: no bold may come before them.
std::string left_out_text(const results_view &view)
{
	std::string out;
	for (const std::string &source : view.left_out)
		out += (out.empty() ? " Left out: " : "; ") + html_escape(source);
	return out.empty() ? out : out + ".";
}

// The announcement, cut where the seconds the search took go.
page_parts announcement(const results_view &view)
{
	const search_results &results = *view.results;
	Xapian::doccount shown = results.hits.size();
	// A page past the last hit shows none, as a search without hits.
	Xapian::doccount first = shown > 0 ? results.offset + 1 : 0;
	Xapian::doccount last = shown > 0 ? results.offset + shown : 0;
	std::string subject = view.similar_id != 0
		? "pages similar to <b>" + html_escape(view.similar_to) + "</b>"
		: "<b>" + html_escape(view.words) + "</b>";
	page_parts out;
	out.before_time = "<p class=r>Results <b>" + std::to_string(first) + "</b> - <b>" +
		std::to_string(last) + "</b> of about <b>" +
		std::to_string(results.estimated_total) + "</b> for " + subject + ". (<b>";
	out.after_time = "</b> seconds)" + left_out_text(view) + "</p>\n";
	if (shown == 0)
		out.after_time += "<p>No document matches.</p>\n";
	return out;
}

// Adds one hit's paragraph to the page, in place: a page holds up to a
// thousand of them.
void append_hit(std::string &out, const search_hit &hit, const results_view &view)
{
	out += "<p class=g><a class=l href=\"";
	// A hit whose own URL may not be a link leads to its stored copy; an
	// upstream's hits, which have none, were kept only with links that may.
	if (hit.id == 0 || is_live_link(hit.url))
		append_href_safe_url(out, hit.url);
	else
		append_cached_link(out, view.base_url, hit.id);
	out += "\">";
	append_title_markup(out, hit.title, hit.title_matches);
	out += "</a><br>";
	out += hit.snippet_markup;
	out += "<br><span class=a>";
	append_html_escaped(out, hit.url);
	if (hit.id == 0) {  // from an upstream: nothing stored to link to
		out += "</span></p>\n";
		return;
	}
	out += "</span> - <a class=fl href=\"";
	append_cached_link(out, view.base_url, hit.id);
	out += "\">Cached</a> - <a class=fl href=\"";
	append_similar_link(out, view.base_url, hit.id, view.num);
	out += "\">Similar pages</a></p>\n";
}

std::string page_turns(const results_view &view)
{
	const search_results &results = *view.results;
	std::string out;
	if (results.offset > 0) {
		Xapian::doccount back = results.offset > view.num ? results.offset - view.num : 0;
		out += "<a href=\"" + search_target(view, back) + "\">Previous</a> ";
	}
	Xapian::doccount next = results.offset + results.hits.size();
	if (results.hits.size() == view.num && next < results.estimated_total)
		out += "<a href=\"" + search_target(view, next) + "\">Next</a>";
	return out.empty() ? out : "<p class=n>" + out + "</p>\n";
}

}  // namespace

bool is_live_link(const std::string &url)
{
	size_t colon = url.find(':');
	if (colon == std::string::npos)
		return false;
	// The scheme, lowered in place of a copy: every hit asks.
	auto is_scheme = [&](std::string_view scheme) {
		if (colon != scheme.size())
			return false;
		for (size_t i = 0; i < colon; ++i) {
			char c = url[i];
			if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != scheme[i])
				return false;
		}
		return true;
	};
	return is_scheme("http") || is_scheme("https") || is_scheme("file");
}

std::string title_markup(const std::string &title,
	const std::vector<std::pair<size_t, size_t>> &matches)
{
	std::string out;
	append_title_markup(out, title, matches);
	return out;
}

std::string seconds_text(double seconds)
{
	char text[32];
	std::snprintf(text, sizeof text, "%.3f", seconds);
	return text;
}

std::string page_parts::with_time(double seconds) const
{
	return before_time + seconds_text(seconds) + after_time;
}

page_parts results_page(const results_view &view)
{
	std::string heading = view.similar_id != 0 ? "Similar to " + view.similar_to : view.words;
	page_parts page = announcement(view);
	page.before_time = page_head(heading + " - Sorvex Search") +
		search_form(view.words, view.num) + page.before_time;
	std::string &out = page.after_time;
	size_t hits_bytes = 0;
	for (const search_hit &hit : view.results->hits)
		hits_bytes +=
			hit.entry_markup.empty() ? hit_bytes(hit, view) : hit.entry_markup.size();
	out.reserve(out.size() + hits_bytes);
	for (const search_hit &hit : view.results->hits)
		if (hit.entry_markup.empty())
			append_hit(out, hit, view);
		else
			out += hit.entry_markup;
	out += page_turns(view);
	out += "</body></html>\n";
	return page;
}

std::string entry_markup(const search_hit &hit, const results_view &view)
{
	std::string out;
	out.reserve(hit_bytes(hit, view));
	append_hit(out, hit, view);
	return out;
}

std::string cached_page(const stored_page &page, const std::string &words)
{
	std::string source = is_live_link(page.url)
		? "<a href=\"" + href_safe_url(page.url) + "\">" + html_escape(page.url) + "</a>"
		: html_escape(page.url);
	return page_head(page.title + " - Sorvex cache") + search_form(words, 0) +
		"<p class=c>This is Sorvex's stored copy of " + source +
		", as it was when it was indexed.</p><hr>\n<h1>" + html_escape(page.title) +
		"</h1>\n<pre>" + html_escape(page.text) + "</pre>\n</body></html>\n";
}

std::string home_page()
{
	return page_head("Sorvex Search") + "<h1>Sorvex</h1>\n" + search_form("", 0) +
		"</body></html>\n";
}

std::string error_page(int status, const std::string &reason, const std::string &message)
{
	return page_head(std::to_string(status) + " " + reason + " - Sorvex Search") + "<h1>" +
		std::to_string(status) + " " + html_escape(reason) + "</h1>\n<p>" +
		html_escape(message) + "</p>\n</body></html>\n";
}

}  // namespace searchd
