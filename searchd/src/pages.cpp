// Rendering of the results, cached-copy, home and error pages.
#include "pages.h"

#include <algorithm>
#include <cstdio>

#include "text_util.h"

namespace searchd {

namespace {

const char ELLIPSIS[] = "...";
const size_t ELLIPSIS_BYTES = sizeof ELLIPSIS - 1;
const char BOLD_OPEN[] = "<b>";
const char BOLD_CLOSE[] = "</b>";
const size_t BOLD_CLOSE_BYTES = sizeof BOLD_CLOSE - 1;
// A hit's markup besides its URLs, title and snippet, about.
const size_t HIT_MARKUP_BYTES = 200;

const char PAGE_STYLE[] = "<style>body{font-family:sans-serif;margin:1em 2em;max-width:50em}"
			  "p.g{margin:1.2em 0}.a{color:#080}a.fl{color:#77c;font-size:90%}"
			  "pre{white-space:pre-wrap}</style>";

struct fitted_title {
	std::string markup;
	bool complete;
};

fitted_title fit_title(const std::string &title,
	const std::vector<std::pair<size_t, size_t>> &matches, size_t text_max, size_t markup_max)
{
	std::string out;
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
		if (text_bytes + length > text_max || out.size() + closing > markup_max) {
			out.resize(before);
			if (bold)
				out += BOLD_CLOSE;
			return {out, false};
		}
		bold = in_match;
		text_bytes += length;
		at += length;
	}
	if (bold)
		out += BOLD_CLOSE;
	return {out, true};
}

std::string page_head(const std::string &title)
{
	return "<html><head><meta charset=\"utf-8\"><title>" + html_escape(title) + "</title>" +
		PAGE_STYLE + "</head><body>\n";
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

std::string seconds_text(double seconds)
{
	char text[32];
	std::snprintf(text, sizeof text, "%.3f", seconds);
	return text;
}

std::string announcement(const results_view &view)
{
	const search_results &results = *view.results;
	Xapian::doccount shown = results.hits.size();
	Xapian::doccount first = shown > 0 ? results.offset + 1 : results.offset;
	Xapian::doccount last = results.offset + shown;
	std::string subject = view.similar_id != 0
		? "pages similar to <b>" + html_escape(view.similar_to) + "</b>"
		: "<b>" + html_escape(view.words) + "</b>";
	std::string out = "<p class=r>Results <b>" + std::to_string(first) + "</b> - <b>" +
		std::to_string(last) + "</b> of about <b>" +
		std::to_string(results.estimated_total) + "</b> for " + subject + ". (<b>" +
		seconds_text(view.seconds) + "</b> seconds)</p>\n";
	if (shown == 0)
		out += "<p>No document matches.</p>\n";
	return out;
}

// Adds one hit's paragraph to the page, in place: a page holds up to a
// thousand of them.
void append_hit(std::string &out, const search_hit &hit, const results_view &view)
{
	std::string cached = cached_link(view.base_url, hit.id);
	out += "<p class=g><a class=l href=\"";
	// A hit whose own URL may not be a link leads to its stored copy.
	out += is_live_link(hit.url) ? href_safe_url(hit.url) : cached;
	out += "\">";
	out += title_markup(hit.title, hit.title_matches);
	out += "</a><br>";
	out += hit.snippet_markup;
	out += "<br><span class=a>";
	append_html_escaped(out, hit.url);
	out += "</span> - <a class=fl href=\"";
	out += cached;
	out += "\">Cached</a> - <a class=fl href=\"";
	out += similar_link(view.base_url, hit.id, view.num);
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
	std::string scheme = url.substr(0, colon);
	for (char &c : scheme)
		c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
	return scheme == "http" || scheme == "https" || scheme == "file";
}

std::string title_markup(const std::string &title,
	const std::vector<std::pair<size_t, size_t>> &matches)
{
	fitted_title whole = fit_title(title, matches, TITLE_TEXT_MAX, TITLE_MARKUP_MAX);
	if (whole.complete)
		return whole.markup;
	return fit_title(title, matches, TITLE_TEXT_MAX - ELLIPSIS_BYTES,
		       TITLE_MARKUP_MAX - ELLIPSIS_BYTES)
		       .markup +
		ELLIPSIS;
}

std::string cached_link(const std::string &base_url, Xapian::docid id)
{
	return base_url + "/cache?id=" + std::to_string(id);
}

std::string similar_link(const std::string &base_url, Xapian::docid id, unsigned num)
{
	return base_url + "/search?hl=en&num=" + std::to_string(num) +
		"&similar=" + std::to_string(id);
}

std::string results_page(const results_view &view)
{
	std::string heading = view.similar_id != 0 ? "Similar to " + view.similar_to : view.words;
	std::string out = page_head(heading + " - Sorvex Search") +
		search_form(view.words, view.num) + announcement(view);
	size_t hits_bytes = 0;
	for (const search_hit &hit : view.results->hits)
		hits_bytes += hit.entry_markup.empty()
			? HIT_MARKUP_BYTES + 2 * hit.url.size() + TITLE_MARKUP_MAX +
				hit.snippet_markup.size() + 2 * view.base_url.size()
			: hit.entry_markup.size();
	out.reserve(out.size() + hits_bytes);
	for (const search_hit &hit : view.results->hits)
		if (hit.entry_markup.empty())
			append_hit(out, hit, view);
		else
			out += hit.entry_markup;
	out += page_turns(view);
	out += "</body></html>\n";
	return out;
}

std::string entry_markup(const search_hit &hit, const results_view &view)
{
	std::string out;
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
