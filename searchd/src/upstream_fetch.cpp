// Transfers on one libcurl multi handle, driven by next() on the caller's
// thread; every wait is bounded by the transfers' deadlines. An easy
// handle is set up once and then only told each transfer's URL and time.
#include "upstream_fetch.h"

#include <algorithm>
#include <curl/curl.h>
#include <mutex>

namespace searchd {

namespace {

// Runs several HTTP transfers at once and hands back their outcomes one by one, in the order they
// finish. add() readies a spare or new transfer and attaches it to the multi handle, but data
// moves only while next() runs. next() drives all transfers until one is done, returns its outcome
// under the caller's tag and keeps the handle as a spare. fetch_pool holds idle sets between uses,
// so that their handles and open connections serve again.
const char USER_AGENT[] = "sorvexfs-searchd";
const char ACCEPTED[] = "application/rss+xml, application/atom+xml, application/json, "
			"application/opensearchdescription+xml, */*;q=0.5";
const char PROTOCOLS[] = "http,https";
const int POLL_MS_MAX = 1000;

// libcurl's global setup must come before its other calls; threads arriving meanwhile wait until
// it is done.
void initialise_curl_once()
{
	static std::once_flag once;
	std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// One easy handle with the buffers it writes to. libcurl holds pointers to this object and its
// `error`, so it must not move in memory: it is not copyable and is passed around by unique_ptr.
struct fetch_set::transfer {
	CURL *easy = nullptr;
	curl_slist *headers = nullptr;  // used as long as the handle
	size_t tag = 0;
	std::string body;
	bool too_big = false;
	char error[CURL_ERROR_SIZE] = "";

	transfer()
	{
		easy = curl_easy_init();
		headers = curl_slist_append(nullptr, (std::string("Accept: ") + ACCEPTED).c_str());
		// The destructor does not run when a constructor throws, so both are freed here; either
		// may be null.
		if (easy == nullptr || headers == nullptr) {
			curl_slist_free_all(headers);
			curl_easy_cleanup(easy);
			throw std::bad_alloc();
		}
		curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, PROTOCOLS);
		// Redirects have a list of their own, so one cannot lead to another scheme.
		curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, PROTOCOLS);
		curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
		curl_easy_setopt(easy, CURLOPT_MAXREDIRS, UPSTREAM_REDIRECTS_MAX);
		curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");  // all libcurl decodes
		// Stops an answer whose announced length is too big; on_data() counts the decoded bytes
		// that really arrive.
		curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE,
			static_cast<curl_off_t>(UPSTREAM_ANSWER_BYTES_MAX));
		// Keeps libcurl's timeouts from using signals, which do not suit a program with threads.
		curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
		curl_easy_setopt(easy, CURLOPT_USERAGENT, USER_AGENT);
		curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error);
		curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_data);
		curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
		curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
		curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
	}
	~transfer()
	{
		curl_easy_cleanup(easy);
		curl_slist_free_all(headers);
	}
	transfer(const transfer &) = delete;
	transfer &operator=(const transfer &) = delete;

	// Readies the handle for a GET of `url` within `allowed_ms`.
	void prepare(const std::string &url, long allowed_ms, size_t for_tag)
	{
		// A spare handle keeps its options, so only what belongs to the last transfer is reset. An
		// old error text would otherwise be reported for a new failure.
		tag = for_tag;
		body.clear();
		too_big = false;
		error[0] = '\0';
		curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
		curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, allowed_ms);
	}

	static size_t on_data(char *bytes, size_t, size_t count, void *context)
	{
		auto *self = static_cast<transfer *>(context);
		// Tested before appending, so `body` never passes the limit. The 0 returned makes libcurl
		// report a write error, and `too_big` tells outcome() the true cause.
		if (self->body.size() + count > UPSTREAM_ANSWER_BYTES_MAX) {
			self->too_big = true;
			return 0;  // ends the transfer
		}
		self->body.append(bytes, count);
		return count;
	}

	// What came of the transfer; takes its body.
	fetch_outcome outcome(CURLcode result)
	{
		fetch_outcome out;
		out.tag = tag;
		long status = 0;
		curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
		// libcurl counts any complete answer as a success, so a 404 arrives as CURLE_OK and is
		// told apart by its status.
		if (result == CURLE_OK && status >= 200 && status < 300) {
			out.ok = true;
			out.body = std::move(body);
		} else if (result == CURLE_OK) {
			out.failure = "answered " + std::to_string(status);
		} else if (too_big || result == CURLE_FILESIZE_EXCEEDED) {
			out.failure = "answer over " +
				std::to_string(UPSTREAM_ANSWER_BYTES_MAX / (1024 * 1024)) + " MiB";
		} else if (result == CURLE_OPERATION_TIMEDOUT) {
			out.timed_out = true;
			out.failure = "no complete answer in time";
		} else if (result == CURLE_TOO_MANY_REDIRECTS) {
			out.failure = "more than " + std::to_string(UPSTREAM_REDIRECTS_MAX) +
				" redirects";
		} else {
			out.failure = error[0] != '\0' ? error : curl_easy_strerror(result);
		}
		return out;
	}
};

fetch_set::fetch_set(long connections_kept)
{
	initialise_curl_once();
	multi_ = curl_multi_init();
	if (multi_ == nullptr)
		throw std::bad_alloc();
	curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, connections_kept);
}

fetch_set::~fetch_set()
{
	// Handles are detached before they are freed, and the multi handle goes last, as libcurl
	// requires.
	for (auto &each : transfers_)
		curl_multi_remove_handle(multi_, each->easy);
	transfers_.clear();
	spare_.clear();
	curl_multi_cleanup(multi_);
}

void fetch_set::add(const std::string &url, std::chrono::steady_clock::time_point deadline,
	size_t tag)
{
	std::unique_ptr<transfer> job;
	if (spare_.empty()) {
		job = std::make_unique<transfer>();
	} else {
		job = std::move(spare_.back());
		spare_.pop_back();
	}
	// At least 1, because libcurl takes 0 as no limit: a deadline 20 ms past gives 1 ms, not
	// endless time.
	long allowed_ms = std::max<long>(1,
		std::chrono::duration_cast<std::chrono::milliseconds>(
			deadline - std::chrono::steady_clock::now())
			.count());
	job->prepare(url, allowed_ms, tag);
	CURLMcode added = curl_multi_add_handle(multi_, job->easy);
	if (added != CURLM_OK)
		throw std::runtime_error(curl_multi_strerror(added));
	transfers_.push_back(std::move(job));
}

// Needs at least one transfer under way; with none, no message comes and the loop does not end.
fetch_outcome fetch_set::next()
{
	for (;;) {
		int still_running = 0;
		curl_multi_perform(multi_, &still_running);
		int queued = 0;
		while (CURLMsg *message = curl_multi_info_read(multi_, &queued)) {
			if (message->msg != CURLMSG_DONE)
				continue;
			transfer *done = nullptr;
			curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &done);
			// Read before the handle is removed, as removing it makes `message` invalid.
			fetch_outcome out = done->outcome(message->data.result);
			curl_multi_remove_handle(multi_, done->easy);
			auto ended = std::find_if(transfers_.begin(), transfers_.end(),
				[done](const auto &each) { return each.get() == done; });
			spare_.push_back(std::move(*ended));
			transfers_.erase(ended);
			// Other finished transfers stay queued in the multi handle for the next call.
			return out;
		}
		// Sleeps until a socket is ready or libcurl has a timer due, at most POLL_MS_MAX.
		curl_multi_poll(multi_, nullptr, 0, POLL_MS_MAX, nullptr);
	}
}

std::unique_ptr<fetch_set> fetch_pool::take()
{
	{
		// Held only for the list, so making a new set below does not keep other threads waiting.
		std::lock_guard<std::mutex> hold(lock_);
		if (!idle_.empty()) {
			std::unique_ptr<fetch_set> set = std::move(idle_.back());
			idle_.pop_back();
			return set;
		}
	}
	return std::make_unique<fetch_set>(connections_kept_);
}

void fetch_pool::give_back(std::unique_ptr<fetch_set> set)
{
	if (set == nullptr || set->running())
		return;  // cut short: its transfers end with it
	std::lock_guard<std::mutex> hold(lock_);
	// Beyond the limit the set is destroyed, and its connections close with it.
	if (idle_.size() < FETCH_SETS_IDLE_MAX)
		idle_.push_back(std::move(set));
}

}  // namespace searchd
