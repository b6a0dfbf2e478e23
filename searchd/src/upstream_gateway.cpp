// One search over all upstreams: an upstream not yet resolved has its URL
// read first (a description, else a searx instance); then its first page
// is asked, and once that tells how many hits a page holds, the pages the
// depth still needs, all at once. Cached pages answer without a transfer.
#include "upstream_gateway.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "text/text_util.h"

namespace searchd {

namespace {

const char SEARCH_TERMS[] = "{searchTerms}";
// What a searx or SearXNG instance answers its JSON at.
const char SEARX_RESULTS[] = "search?q={searchTerms}&format=json&pageno={startPage}";
const size_t ITEM_BYTES = 100;  // a cached item's bookkeeping besides its texts, about

bool is_web_url(const std::string &url)
{
	return is_followable_link(url) && url.compare(0, 3, "ftp") != 0 &&
		url.compare(0, 3, "FTP") != 0;
}

// "host:port" of a URL, as the page and the log name an upstream.
std::string host_of(const std::string &url)
{
	// Needs a URL that holds "://", which the constructor's is_web_url check comes before. With no
	// path, `end` is npos and substr simply runs to the end of the string.
	size_t start = url.find("://") + 3;
	size_t end = url.find_first_of("/?#", start);
	std::string host = url.substr(start, end - start);
	// User and password before the last '@' are dropped so that they reach neither page nor log:
	// "user:pw@host:8080" gives "host:8080".
	size_t at = host.rfind('@');
	return at == std::string::npos ? host : host.substr(at + 1);
}

feed_template searx_template(std::string base)
{
	// A query or fragment has to go first, else the search path would be appended inside it: a
	// base ending in "/searx?lang=en" becomes "/searx/" plus the search path.
	size_t query = base.find_first_of("?#");
	if (query != std::string::npos)
		base.resize(query);
	if (base.back() != '/')
		base += '/';
	return {base + SEARX_RESULTS, 1, 1};
}

size_t page_bytes(const feed_page &page)
{
	size_t bytes = sizeof page;
	for (const feed_item &item : page.items)
		bytes += ITEM_BYTES + item.url.size() + item.title.size() + item.snippet.size();
	return bytes;
}

std::string seconds_text(std::chrono::milliseconds allowed)
{
	char text[32];
	std::snprintf(text, sizeof text, "%g", static_cast<double>(allowed.count()) / 1000);
	return text;
}

// The names are matched without a closing brace so that the optional form "{startPage?}" counts
// too. With neither parameter each page's URL would ask for the same hits again, so got_page stops
// at the first page.
bool pages_by_number(const feed_template &pattern)
{
	return pattern.url.find("{startIndex") != std::string::npos ||
		pattern.url.find("{startPage") != std::string::npos;
}

}  // namespace

std::string filled_template(const feed_template &pattern, const std::string &words, size_t start,
	size_t page, size_t count)
{
	const std::string &text = pattern.url;
	std::string out;
	// The scan walks the pattern, not the output, so braces inside the search words are never
	// taken for parameters.
	for (size_t at = 0; at < text.size();) {
		size_t open = text.find('{', at);
		size_t close = open == std::string::npos ? open : text.find('}', open);
		// No brace opens any more, or one opens and never closes: the rest is copied as it stands.
		if (close == std::string::npos) {
			out += text.substr(at);
			break;
		}
		out += text.substr(at, open - at);
		std::string name = text.substr(open + 1, close - open - 1);
		if (!name.empty() && name.back() == '?')
			name.pop_back();
		// `start` and `page` count from zero and the pattern's offsets shift them: with both
		// offsets 1 and pages of 20, the third page (start 40, page 2) asks for index 41 or page
		// 3. An unknown name adds nothing.
		if (name == "searchTerms")
			out += form_encode(words);
		else if (name == "count")
			out += std::to_string(count);
		else if (name == "startIndex")
			out += std::to_string(pattern.index_offset + static_cast<long>(start));
		else if (name == "startPage")
			out += std::to_string(pattern.page_offset + static_cast<long>(page));
		else if (name == "inputEncoding" || name == "outputEncoding")
			out += "UTF-8";
		else if (name == "language")
			out += "*";
		at = close + 1;
	}
	return out;
}

// The state of one search over all upstreams.
struct upstream_gateway::search_run {
	struct source {
		// This search's own copy, so all its pages come from one template and the lock isn't
		// needed again to read it.
		std::optional<feed_template> pattern;
		std::chrono::steady_clock::time_point deadline;
		// An empty entry is a page asked for that hasn't arrived or has failed.
		std::vector<std::optional<feed_page>> pages;  // in page order
		std::vector<std::string> page_failures;
		size_t page_size = 0;
		std::string failure;  // of the description or the first page
	};
	enum job_kind { describe_job, page_job };
	struct job {
		job_kind kind;
		size_t source;
		size_t page;
		std::string url;
	};

	upstream_gateway &gateway;
	const std::string &words;
	size_t depth;
	std::vector<source> sources;
	// Only ever grows during a search, since a job's index is the tag its transfer carries.
	std::vector<job> jobs;
	fetch_lease transfers;

	search_run(upstream_gateway &gateway, const std::string &words, size_t depth)
		: gateway(gateway), words(words), depth(depth), sources(gateway.upstreams_.size()),
		  transfers(gateway.transfers_)
	{
	}

	void start()
	{
		// One starting time serves all upstreams, and a description and the pages asked after it
		// share one deadline; reading the description doesn't buy more time.
		auto now = std::chrono::steady_clock::now();
		for (size_t s = 0; s < sources.size(); ++s) {
			sources[s].deadline = now + gateway.allowed_;
			{
				std::lock_guard<std::mutex> hold(gateway.lock_);
				sources[s].pattern = gateway.upstreams_[s].resolved;
			}
			if (sources[s].pattern)
				ask_page(s, 0);
			else
				fetch(describe_job, s, 0, gateway.upstreams_[s].given);
		}
		// Handling an outcome may add transfers, so running() is asked afresh each time; the loop
		// ends when no job has led to another.
		while (transfers->running())
			finished(transfers->next());
	}

	void fetch(job_kind kind, size_t s, size_t number, const std::string &url)
	{
		jobs.push_back({kind, s, number, url});
		transfers->add(url, sources[s].deadline, jobs.size() - 1);
	}

	void ask_page(size_t s, size_t number)
	{
		source &from = sources[s];
		// The first page asks for the whole depth, up to the cap. Later pages ask for as many hits
		// as the first one really brought, so that their starts follow on without gaps or
		// overlaps.
		size_t size = number == 0 ? std::min(depth, UPSTREAM_COUNT_MAX) : from.page_size;
		std::string url =
			filled_template(*from.pattern, words, number * size, number, size);
		if (from.pages.size() <= number)
			from.pages.resize(number + 1);
		// A cached page goes straight to got_page, which may call back here for the later pages;
		// those return at once, so the nesting stays shallow.
		if (std::optional<feed_page> page = gateway.cached(url))
			got_page(s, number, std::move(*page));
		else
			fetch(page_job, s, number, url);
	}

	void got_page(size_t s, size_t number, feed_page page)
	{
		source &from = sources[s];
		size_t count = page.items.size();
		from.pages[number] = std::move(page);
		if (number != 0 || count == 0 || count >= depth || !pages_by_number(*from.pattern))
			return;
		// An engine told how many to give that gave fewer has no more,
		// unless it says so; one that was not told gives a page's worth.
		std::optional<unsigned long> total = from.pages[0]->total;
		bool counted = from.pattern->url.find("{count") != std::string::npos;
		if (total ? *total <= count : counted)
			return;
		from.page_size = count;
		// The missing hits divided by the page size, rounded up: depth 50 with 20 hits on the
		// first page gives (30 + 19) / 20 = 2 more pages, starting at 20 and 40.
		size_t wanted = (depth - count + count - 1) / count;
		for (size_t next = 1; next <= std::min(wanted, UPSTREAM_PAGES_MAX - 1); ++next)
			ask_page(s, next);
	}

	void described(size_t s, const fetch_outcome &answer)
	{
		upstream &named = gateway.upstreams_[s];
		// May throw feed_error, which finished() catches; `resolved` then stays empty and the next
		// search reads the URL again.
		feed_template pattern = is_description(answer.body)
			? parse_description(answer.body, named.given)
			: searx_template(named.given);
		{
			// The lock must be released before ask_page, which takes it again in cached(). Two
			// searches may both resolve the same upstream; the later one's template stays.
			std::lock_guard<std::mutex> hold(gateway.lock_);
			named.resolved = pattern;
		}
		sources[s].pattern = pattern;
		ask_page(s, 0);
	}

	void finished(const fetch_outcome &answer)
	{
		job done = jobs[answer.tag];  // a copy: handling it may add jobs
		source &from = sources[done.source];
		try {
			if (answer.timed_out)
				throw feed_error("no complete answer in " +
					seconds_text(gateway.allowed_) + " s");
			if (!answer.ok)
				throw feed_error(answer.failure);
			if (done.kind == describe_job) {
				described(done.source, answer);
				return;
			}
			feed_page page = parse_results_answer(answer.body);
			// Kept only once parsed, so neither failed transfers nor unreadable answers enter the
			// cache. It comes before got_page, which moves the page away.
			gateway.keep(done.url, page);
			got_page(done.source, done.page, std::move(page));
		} catch (const feed_error &error) {
			std::string what = error.what();
			if (done.kind == describe_job)
				from.failure = "its description cannot be read: " + what;
			else if (done.page == 0)
				from.failure = what;
			else
				from.page_failures.push_back(
					"page " + std::to_string(done.page + 1) + ": " + what);
		}
	}

	// The upstream's answer; takes its pages' items.
	upstream_answer answer_of(size_t s)
	{
		source &from = sources[s];
		upstream_answer out;
		out.name = gateway.upstreams_[s].name;
		if (!from.failure.empty() || from.pages.empty() || !from.pages[0]) {
			out.failure = from.failure;
			return out;
		}
		out.answered = true;
		for (const std::string &failure : from.page_failures)
			out.failure += (out.failure.empty() ? "" : "; ") + failure;
		out.total = from.pages[0]->total.value_or(0);
		for (std::optional<feed_page> &page : from.pages) {
			// Stops at the first gap: if the second page failed and the third came, the third's
			// hits are left out rather than moved up to ranks they don't hold.
			if (!page)
				break;
			for (feed_item &item : page->items)
				if (out.items.size() < depth)
					out.items.push_back(std::move(item));
		}
		// An estimate that is absent or too low is raised to the number of hits actually given.
		out.total = std::max<unsigned long>(out.total, out.items.size());
		return out;
	}
};

upstream_gateway::upstream_gateway(const std::vector<std::string> &urls, double seconds,
	logger &log, cache_bounds bounds)
	: allowed_(static_cast<long>(seconds * 1000)), log_(log), bounds_(bounds),
	  transfers_(static_cast<long>(urls.size() * UPSTREAM_PAGES_MAX))
{
	for (const std::string &url : urls) {
		if (!is_web_url(url))
			throw std::invalid_argument("--upstream " + url +
				": not an http or https URL (a searx instance, an OpenSearch "
				"description or a results URL with {searchTerms})");
		upstream added{url, host_of(url), {}};
		// A template needs no reading; its indexes and pages count from 1. Any other URL stays
		// unresolved until a search fetches it.
		if (url.find(SEARCH_TERMS) != std::string::npos)
			added.resolved = feed_template{url, 1, 1};
		upstreams_.push_back(std::move(added));
	}
}

std::vector<upstream_answer> upstream_gateway::search(const std::string &words, size_t depth)
{
	search_run run(*this, words, depth);
	run.start();
	std::vector<upstream_answer> answers;
	for (size_t s = 0; s < upstreams_.size(); ++s) {
		answers.push_back(run.answer_of(s));
		const upstream_answer &answer = answers.back();
		if (!answer.failure.empty())
			log_.write(log_level::warning,
				"upstream " + upstreams_[s].given +
					(answer.answered ? " answered in part: " : " left out: ") +
					answer.failure);
	}
	return answers;
}

std::optional<feed_page> upstream_gateway::cached(const std::string &url)
{
	std::lock_guard<std::mutex> hold(lock_);
	auto found = cache_index_.find(url);
	if (found == cache_index_.end())
		return std::nullopt;
	auto entry = found->second;
	// Age runs from when the page was stored; a hit moves the entry forward but doesn't renew it.
	if (std::chrono::steady_clock::now() - entry->stored > bounds_.age) {
		cache_bytes_ -= entry->bytes;
		cache_index_.erase(found);
		cache_.erase(entry);
		return std::nullopt;
	}
	// splice moves the node without invalidating its iterator, so the index needs no update.
	cache_.splice(cache_.begin(), cache_, entry);
	return entry->page;
}

void upstream_gateway::keep(const std::string &url, const feed_page &page)
{
	size_t bytes = page_bytes(page) + url.size();
	// A page larger than the whole bound would push out all the others and still not fit.
	if (bounds_.age.count() == 0 || bytes > bounds_.bytes)
		return;
	std::lock_guard<std::mutex> hold(lock_);
	auto found = cache_index_.find(url);
	// Another search may have stored the same URL meanwhile; its entry goes first, so its bytes
	// aren't counted twice.
	if (found != cache_index_.end()) {
		cache_bytes_ -= found->second->bytes;
		cache_.erase(found->second);
		cache_index_.erase(found);
	}
	while (!cache_.empty() &&
		(cache_.size() >= bounds_.entries || cache_bytes_ + bytes > bounds_.bytes)) {
		cache_bytes_ -= cache_.back().bytes;
		// The index entry goes before the node, whose URL is the key it is found by.
		cache_index_.erase(cache_.back().url);
		cache_.pop_back();
	}
	cache_.push_front({url, page, std::chrono::steady_clock::now(), bytes});
	cache_index_[url] = cache_.begin();
	cache_bytes_ += bytes;
}

}  // namespace searchd
