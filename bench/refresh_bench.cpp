// A refresh in place beside a cold search, in process, on one volume, taken in
// turn in each iteration (which goes first alternates): a 1000-hit folder whose
// page changed by 10 hits (5 gone, 5 new) refreshed through the mount's own
// path (fuse_notifier::refresh, the volume's ioctl), and a cold search of a
// 1000-hit page from the same server listed in full. Both take excerpts, as
// the mount does by default, and each is timed until the kernel has been told
// of what it changed. The kernel stands in for the mount's: it holds every
// entry, and every status until it is told that one changed, as after an
// `ls -l` of the whole volume, which it is given again (untimed) after each
// side; the cold folder goes when its query closes, also untimed. Besides the
// times, the notices the refresh sent that kernel, per hit changed.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <unordered_set>

#include "emul/vfs.h"
#include "frontends/fuse/fuse_notifier.h"
#include "host/status.h"
#include "served_volume.h"
#include "test_support/results_page.h"

namespace {

using bench_clock = std::chrono::steady_clock;

const int page_hits = 1000;
const int hits_changed = 10;  // half gone from the page, half new on it
const int iterations = 40;  // per repetition: a cold search and a refresh to the other page
const char refreshed_words[] =
	"((name==\"*refreshed words*\")&&(BEOS:TYPE==\"application/x-vnd.Be-bookmark\"))";
const char cold_words[] =
	"((name==\"*cold words*\")&&(BEOS:TYPE==\"application/x-vnd.Be-bookmark\"))";

std::string page(bool changed)
{
	std::vector<page_hit> hits = numbered_hits(page_hits);
	if (changed) {
		hits.erase(hits.begin() + 100, hits.begin() + 100 + hits_changed / 2);
		for (int n = 0; n < hits_changed / 2; n++) {
			std::string url = "http://new.example/" + std::to_string(n);
			hits.push_back({url, "New " + std::to_string(n), url + "/cached", ""});
		}
	}
	return http_ok(results_page(1, hits));
}

// The refreshed folder's first page, then in each iteration the pages of the
// cold search and of the refresh in the order they are asked for: the cold
// search first in even iterations. The refresh goes from one page to the
// other.
std::vector<loopback_script> page_scripts()
{
	std::vector<loopback_script> scripts = {loopback_script::whole(page(false))};
	for (int n = 0; n < iterations; n++) {
		loopback_script cold = loopback_script::whole(page(false));
		loopback_script refreshed = loopback_script::whole(page(n % 2 == 0));
		scripts.push_back(n % 2 == 0 ? cold : refreshed);
		scripts.push_back(n % 2 == 0 ? refreshed : cold);
	}
	return scripts;
}

double seconds(bench_clock::duration d)
{
	return std::chrono::duration<double>(d).count();
}

// The kernel's caches as the mount keeps them: every entry held, and a
// status held until an invalidation, then not until it is read again.
class kernel_model {
public:
	kernel_caches caches()
	{
		return kernel_caches{[](int64, int64, std::string *name) {
					     *name = "held";
					     return true;
				     },
			[this](int64 id) {
				std::lock_guard<std::mutex> guard(mutex_);
				return invalidated_.insert(id).second;
			},
			[this](int64, int64, const std::string &) { notices_++; },
			[this](int64) { notices_++; }};
	}
	// As after an `ls -l` of the whole volume: every status is held again.
	void list_all()
	{
		std::lock_guard<std::mutex> guard(mutex_);
		invalidated_.clear();
	}
	long notices() const { return notices_.load(); }

private:
	std::mutex mutex_;
	std::unordered_set<int64> invalidated_;
	std::atomic<long> notices_{0};
};

// A side's time, and of it the wait for the notifier's thread to tell the
// kernel; taken is -1 when the side failed.
struct side_time {
	double taken;
	double telling;
};

// Waits until the kernel was told; the time from start on, and of the wait.
side_time told_since(fuse_notifier &notifier, bench_clock::time_point start)
{
	bench_clock::time_point done = bench_clock::now();
	notifier.wait_until_told();
	bench_clock::time_point told = bench_clock::now();
	return {seconds(told - start), seconds(told - done)};
}

// The cold search's time until the kernel was told of it; its folder is
// removed afterwards.
side_time cold_search_time(int32 volume_id, fuse_notifier &notifier)
{
	void *cookie = nullptr;
	bench_clock::time_point start = bench_clock::now();
	int entries = open_and_list(volume_id, cold_words, &cookie);
	side_time time = told_since(notifier, start);
	if (cookie != nullptr)
		vfs_close_query(volume_id, cookie);
	notifier.wait_until_told();
	if (entries != page_hits)
		time.taken = -1;
	return time;
}

// The refresh's time until the kernel was told of it, with what it changed
// and the notices it sent.
side_time refresh_time(fuse_notifier &notifier, int64 folder, const kernel_model &kernel,
	long *changed, long *notices)
{
	long before = kernel.notices();
	bench_clock::time_point start = bench_clock::now();
	refresh_result result = notifier.refresh(folder);
	side_time time = told_since(notifier, start);
	if (result.status != B_OK || result.counts.kept != page_hits - hits_changed / 2)
		time.taken = -1;
	*changed += result.counts.added + result.counts.removed;
	*notices += kernel.notices() - before;
	return time;
}

void refresh_beside_cold(benchmark::State &state)
{
	served_volume volume("max_results 1000\nsync_unlink true\nreuse 0\nexcerpts true\n",
		page_scripts());
	void *held = nullptr;  // keeps the refreshed folder from its removal at close
	int64 folder = 0;
	if (!volume.mounted ||
		open_and_list(volume.id, refreshed_words, &held, &folder) != page_hits) {
		state.SkipWithError("the first search failed");
		return;
	}
	kernel_model kernel;
	fuse_notifier notifier(volume.id, kernel.caches());
	notifier.start();
	long changed = 0, refresh_notices = 0;
	side_time cold_total = {0, 0}, refresh_total = {0, 0};
	int64_t turn = 0;
	for (auto _ : state) {
		side_time cold = {-1, 0}, refresh = {-1, 0};
		for (int side = 0; side < 2; side++) {
			kernel.list_all();
			if ((side + turn) % 2 == 0)
				cold = cold_search_time(volume.id, notifier);
			else
				refresh = refresh_time(notifier, folder, kernel, &changed,
					&refresh_notices);
		}
		turn++;
		if (cold.taken < 0 || refresh.taken < 0) {
			state.SkipWithError("a search or the refresh failed");
			break;
		}
		cold_total.taken += cold.taken;
		cold_total.telling += cold.telling;
		refresh_total.taken += refresh.taken;
		refresh_total.telling += refresh.telling;
		state.SetIterationTime(refresh.taken);
	}
	notifier.stop();
	vfs_close_query(volume.id, held);
	double runs = (double)state.iterations();
	state.counters["cold_us"] = cold_total.taken / runs * 1e6;
	state.counters["refresh_us"] = refresh_total.taken / runs * 1e6;
	// Of those, the wait for the notifier's thread, which a loaded machine
	// makes long.
	state.counters["cold_telling_us"] = cold_total.telling / runs * 1e6;
	state.counters["refresh_telling_us"] = refresh_total.telling / runs * 1e6;
	state.counters["refresh/cold"] = refresh_total.taken / cold_total.taken;
	state.counters["hits_changed"] = (double)changed / runs;
	state.counters["notices/changed"] = (double)refresh_notices / (double)changed;
}

BENCHMARK(refresh_beside_cold)
	->UseManualTime()
	->Unit(benchmark::kMicrosecond)
	->Iterations(iterations);

}  // namespace
