// Request targets to pages: /search (words or similar=ID), /cache?id=ID,
// /suggest, /opensearch.xml and the home page; everything else is 404.
// Failures of the index become 5xx answers, never an escaped exception;
// with upstreams, a failed source is left out, and none answering is 502.
#include "router.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "fusion.h"
#include "opensearch.h"
#include "pages.h"
#include "request_target.h"
#include "text/text_util.h"

namespace searchd {

namespace {

// Turns a method and request target into a finished answer. The path and query string are decoded
// first, then one handler per path reads its parameters, asks the index and renders the page. Any
// step may stop the request by throwing a refusal, which the outermost call turns into an error
// page along with the index's own exceptions. A search's view is a local of its handler, shared by
// reference with the code that makes entries while hits are read.
const char METHOD_GET[] = "GET";
const char METHOD_HEAD[] = "HEAD";

const char *reason_phrase(int status)
{
	switch (status) {
	case 400: return "Bad Request";
	case 404: return "Not Found";
	case 405: return "Method Not Allowed";
	case 500: return "Internal Server Error";
	case 502: return "Bad Gateway";
	case 503: return "Service Unavailable";
	default: return "Error";
	}
}

http_answer refused(const refusal &r)
{
	return {r.status, error_page(r.status, reason_phrase(r.status), r.message), r.message, {},
		{}, {}};
}

// The words as a double-quoted string for the log, inner quotes escaped.
std::string quoted(const std::string &words)
{
	std::string out = "\"";
	for (char c : words)
		out += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
	return out + "\"";
}

std::string describe(const search_results &results)
{
	return std::to_string(results.hits.size()) + " hits of about " +
		std::to_string(results.estimated_total);
}

// The parts of a results page common to both kinds of search.
results_view view_of(const request_target &params, const std::string &base_url)
{
	results_view view;
	view.num = params.number("num", 1, NUM_MAX, NUM_DEFAULT);
	view.base_url = base_url;
	return view;
}

// Has each hit's entry made where it is read, on the threads that read a
// big page: `view` stays as it is meanwhile.
hit_finish entries_for(const results_view &view)
{
	// Captures by reference, so the view must outlive the search, and its words, num and base URL
	// must be set before the search starts.
	return [&view](search_hit &hit) { hit.entry_markup = entry_markup(hit, view); };
}

// The description's own type, but plain XML for a browser that opens it as
// a page (it asks for HTML first): it shows XML, and would only offer to
// save the other.
const char *description_type(const std::string &accept)
{
	bool page = accept.compare(0, 9, "text/html") == 0 &&
		accept.find(OPENSEARCH_DESCRIPTION_TYPE) == std::string::npos;
	return page ? "application/xml" : OPENSEARCH_DESCRIPTION_TYPE;
}

// How the words' results are answered: the page the volume reads, or RSS.
enum class results_format { html, rss };

results_format format_of(const request_target &params)
{
	const std::string *format = params.find("format");
	if (format == nullptr || *format == "html")
		return results_format::html;
	if (*format == "rss")
		return results_format::rss;
	throw refusal{400, "format must be html or rss"};
}

double seconds_since(std::chrono::steady_clock::time_point started)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// The answer of a results page, its text shared: an HTML page says the
// seconds between its parts, which are all an RSS page needs.
http_answer page_answer(const kept_page &page, results_format format, double seconds)
{
	std::string time = format == results_format::html ? seconds_text(seconds) : "";
	return {200, std::move(time), page.note, {}, page.content_type, page.text};
}

// Shards of the index that no copy answered, said among the sources left out.
void note_missing_shards(results_view &view, const search_results &results)
{
	for (const std::string &shard : results.missing_shards)
		view.left_out.push_back(shard + ": no copy answers");
}

http_answer results_answer(results_view &view, std::shared_ptr<const search_results> results,
	Xapian::doccount start, std::chrono::steady_clock::time_point started,
	const std::string &asked, results_format format = results_format::html)
{
	note_missing_shards(view, *results);
	view.results = results.get();
	view.seconds = seconds_since(started);
	std::string note = asked + " num=" + std::to_string(view.num) +
		" start=" + std::to_string(start) + ": " + describe(*results);
	for (const std::string &source : view.left_out)
		note += "; left out " + source;
	kept_page page;
	page.note = std::move(note);
	if (format == results_format::rss) {
		page.text = std::make_shared<const page_parts>(page_parts{rss_results(view), {}});
		page.content_type = RSS_TYPE;
	} else {
		page.text = std::make_shared<const page_parts>(results_page(view));
	}
	http_answer answer = page_answer(page, format, view.seconds);
	answer.made_from = std::move(results);
	return answer;
}

// One results page of the local index as the page cache sees it: its key,
// of the index's revision and the page's parameters, and keeping the page
// once made, unless the index moved on meanwhile (so what was read may be
// of either revision) or a source was left out. No key, and nothing kept,
// without a cache or for a stub, whose shards change unseen.
class cache_slot {
public:
	cache_slot(page_cache *cache, search_index &index,
		std::initializer_list<std::string_view> params)
		: cache_(cache), index_(index)
	{
		if (cache_ == nullptr || !cache_->keeps_pages())
			return;
		revision_ = index_.revision();
		if (!revision_.empty())
			key_ = page_cache::key_of({revision_, page_cache::key_of(params)});
	}

	std::optional<http_answer> find(results_format format,
		std::chrono::steady_clock::time_point started) const
	{
		if (key_.empty())
			return std::nullopt;
		std::optional<kept_page> page = cache_->find(key_);
		if (!page)
			return std::nullopt;
		return page_answer(*page, format, seconds_since(started));
	}

	void keep(const http_answer &made, const results_view &view)
	{
		if (key_.empty() || made.status != 200 || !view.left_out.empty() ||
			index_.revision() != revision_)
			return;
		cache_->keep(key_, {made.page, made.content_type, made.note});
	}

private:
	page_cache *cache_;
	search_index &index_;
	std::string revision_;
	std::string key_;
};

search_index &local_index(search_index *index)
{
	if (index == nullptr)
		throw refusal{404, "this service has no index of its own, only upstream engines"};
	return *index;
}

// An upstream's items as hits, their titles marked as the index's are.
std::vector<search_hit> hits_of(std::vector<feed_item> items, title_marks &marks)
{
	std::vector<search_hit> hits(items.size());
	for (size_t i = 0; i < items.size(); ++i) {
		hits[i].url = std::move(items[i].url);
		hits[i].title = std::move(items[i].title);
		hits[i].snippet_markup = html_escape(items[i].snippet);
		marks.mark(hits[i]);
	}
	return hits;
}

// The local index's hits (when there is one) and the upstreams', fused;
// the sources that failed are said in the view. 502 when none answered.
search_results fused_results(search_index *index, upstream_gateway &gateway, results_view &view,
	Xapian::doccount start)
{
	size_t depth = std::min<size_t>(start + view.num, NUM_MAX);
	std::vector<std::vector<search_hit>> lists;
	Xapian::doccount total = 0;
	if (index != nullptr) {
		try {
			search_results local =
				index->search(view.words, 0, depth, entries_for(view));
			note_missing_shards(view, local);
			total = local.estimated_total;
			lists.push_back(std::move(local.hits));
		} catch (const query_error &error) {
			throw refusal{400, error.what()};
		} catch (const search_overran &error) {
			view.left_out.push_back(std::string("the index: ") + error.what());
		} catch (const shard_unavailable &error) {
			view.left_out.push_back(std::string("the index: ") + error.what());
		} catch (const Xapian::Error &error) {
			view.left_out.push_back("the index: " + error.get_description());
		}
	}
	title_marks marks(view.words);
	for (upstream_answer &answer : gateway.search(view.words, depth)) {
		if (!answer.failure.empty())
			view.left_out.push_back(answer.name +
				(answer.answered ? " in part: " : ": ") + answer.failure);
		if (!answer.answered)
			continue;
		total = std::max<Xapian::doccount>(total,
			static_cast<Xapian::doccount>(
				std::min<unsigned long>(answer.total, UINT32_MAX)));
		lists.push_back(hits_of(std::move(answer.items), marks));
	}
	if (lists.empty()) {
		std::string reasons;
		for (const std::string &source : view.left_out)
			reasons += (reasons.empty() ? "" : "; ") + source;
		throw refusal{502, "no source answered: " + reasons};
	}
	std::vector<search_hit> fused = fuse_ranked(std::move(lists));
	search_results results;
	results.offset = start;
	results.estimated_total = std::max<Xapian::doccount>(total, fused.size());
	for (size_t at = start; at < fused.size() && at < start + view.num; ++at)
		results.hits.push_back(std::move(fused[at]));
	return results;
}

http_answer words_answer(search_index *index, upstream_gateway *gateway, page_cache *cache,
	const request_target &params, const std::string &base_url)
{
	auto started = std::chrono::steady_clock::now();
	results_view view = view_of(params, base_url);
	view.words = params.words();
	Xapian::doccount start = params.number("start", 0, START_MAX, 0);
	results_format format = format_of(params);
	if (view.words.empty())
		throw refusal{400, "missing q: say what to search for"};
	std::string asked = "q=" + quoted(view.words);
	if (gateway != nullptr && !gateway->empty())
		return results_answer(view,
			std::make_shared<const search_results>(
				fused_results(index, *gateway, view, start)),
			start, started, asked, format);
	search_index &local = local_index(index);
	cache_slot cached(cache, local,
		{"words", format == results_format::rss ? "rss" : "html", base_url,
			std::to_string(view.num), std::to_string(start), view.words});
	if (std::optional<http_answer> kept = cached.find(format, started))
		return std::move(*kept);
	std::shared_ptr<const search_results> results;
	try {
		results = std::make_shared<const search_results>(
			local.search(view.words, start, view.num, entries_for(view)));
	} catch (const query_error &error) {
		throw refusal{400, error.what()};
	}
	http_answer made = results_answer(view, std::move(results), start, started, asked, format);
	cached.keep(made, view);
	return made;
}

http_answer similar_answer(search_index &index, page_cache *cache, const request_target &params,
	const std::string &base_url)
{
	auto started = std::chrono::steady_clock::now();
	results_view view = view_of(params, base_url);
	view.similar_id = params.number("similar", 1, Xapian::docid(-1), 0);
	Xapian::doccount start = params.number("start", 0, START_MAX, 0);
	cache_slot cached(cache, index,
		{"similar", base_url, std::to_string(view.num), std::to_string(start),
			std::to_string(view.similar_id)});
	if (std::optional<http_answer> kept = cached.find(results_format::html, started))
		return std::move(*kept);
	std::optional<stored_page> source = index.stored(view.similar_id);
	std::optional<search_results> results;
	if (source)
		results = index.similar(view.similar_id, start, view.num, entries_for(view));
	if (!results)
		throw refusal{404, "no document " + std::to_string(view.similar_id)};
	view.similar_to = source->title;
	http_answer made =
		results_answer(view, std::make_shared<const search_results>(std::move(*results)),
			start, started, "similar=" + std::to_string(view.similar_id));
	cached.keep(made, view);
	return made;
}

http_answer cache_answer(search_index &index, const request_target &params)
{
	Xapian::docid id = params.number("id", 1, Xapian::docid(-1), 0);
	if (id == 0)
		throw refusal{400, "missing id"};
	std::optional<stored_page> page = index.stored(id);
	if (!page)
		throw refusal{404, "no document " + std::to_string(id)};
	return {200, cached_page(*page, params.words()), "cache id=" + std::to_string(id), {}, {},
		{}};
}

// Completions of the last word of q from the index's words; none without
// an index or a last word.
http_answer suggest_answer(search_index *index, const request_target &params)
{
	// The words as typed so far, a space at the end included: an OpenSearch
	// client echoes them back.
	const std::string *q = params.find("q");
	std::string words = q != nullptr ? *q : "";
	if (!is_valid_utf8(words))
		throw refusal{400, "q is not UTF-8 text"};
	std::vector<std::string> completions;
	size_t last = words.rfind(' ');
	std::string head = last == std::string::npos ? "" : words.substr(0, last + 1);
	std::string prefix = Xapian::Unicode::tolower(words.substr(head.size()));
	if (index != nullptr && !prefix.empty())
		for (const std::string &word : index->completions(prefix, SUGGESTIONS_MAX))
			completions.push_back(head + word);
	return {200, suggestions_json(words, completions),
		"suggest " + std::to_string(completions.size()), {}, SUGGESTIONS_TYPE, {}};
}

}  // namespace

http_answer router::route(const std::string &method, const std::string &target,
	const std::string &base_url, const std::string &accept)
{
	if (method != METHOD_GET && method != METHOD_HEAD)
		throw refusal{405, "only GET and HEAD are served"};
	request_target params(target);
	const std::string &path = params.path();
	if (path == "/search" && params.find("similar") != nullptr)
		return similar_answer(local_index(index_), cache_, params, base_url);
	if (path == "/search")
		return words_answer(index_, gateway_, cache_, params, base_url);
	if (path == "/cache")
		return cache_answer(local_index(index_), params);
	if (path == "/suggest")
		return suggest_answer(index_, params);
	if (path == "/opensearch.xml")
		return {200, opensearch_description(base_url), "description", {},
			description_type(accept), {}};
	if (path == "/")
		return {200, home_page(), "home", {}, {}, {}};
	throw refusal{404, "nothing at " + path};
}

http_answer router::answer(const std::string &method, const std::string &target,
	const std::string &base_url, const std::string &accept)
{
	try {
		return route(method, target, base_url, accept);
	} catch (const refusal &r) {
		return refused(r);
	} catch (const search_overran &error) {
		return refused({503, error.what()});
	} catch (const shard_unavailable &error) {
		return refused({503, error.what()});
	} catch (const Xapian::NetworkError &error) {
		return refused({503, "the index cannot be reached: " + error.get_description()});
	} catch (const Xapian::DatabaseError &error) {
		return refused({503, "the index cannot be read: " + error.get_description()});
	} catch (const std::exception &error) {
		return refused({500, error.what()});
	} catch (const Xapian::Error &error) {
		return refused({500, error.get_description()});
	}
}

}  // namespace searchd
