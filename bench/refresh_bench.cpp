// A refresh in place beside a cold search, in process and in turn in each
// iteration, on one volume: a 1000-hit folder whose page changed by 10 hits
// (5 gone, 5 new) refreshed through the mount's own path
// (fuse_notifier::refresh, the volume's ioctl) with a kernel of this bench's
// making that holds every entry and status, and a cold search of the same
// 1000-hit page listed in full (its folder goes when its query closes, which is
// not timed). Besides the times, the notices the refresh sent that kernel, per
// hit changed.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>

#include "emul/vfs.h"
#include "frontends/fuse/fuse_notifier.h"
#include "host/status.h"
#include "served_volume.h"
#include "test_support/results_page.h"

namespace {

using bench_clock = std::chrono::steady_clock;

const int page_hits = 1000;
const int hits_changed = 10;  // half gone from the page, half new on it
const int iterations = 20;  // per repetition: a cold search, then a refresh to the other page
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

// The refreshed folder's first page, then in each iteration the cold search's
// page and the refresh's, from one page to the other.
std::vector<loopback_script> page_scripts()
{
	std::vector<loopback_script> scripts = {loopback_script::whole(page(false))};
	for (int n = 0; n < iterations; n++) {
		scripts.push_back(loopback_script::whole(page(false)));
		scripts.push_back(loopback_script::whole(page(n % 2 == 0)));
	}
	return scripts;
}

double seconds(bench_clock::duration d)
{
	return std::chrono::duration<double>(d).count();
}

// A kernel that holds every entry and status: each notice costs.
kernel_caches counting_kernel(std::atomic<long> *notices)
{
	return kernel_caches{[](int64, int64, std::string *name) {
				     *name = "held";
				     return true;
			     },
		[](int64) { return true; },
		[notices](int64, int64, const std::string &) { (*notices)++; },
		[notices](int64) { (*notices)++; }};
}

// The cold search's time, its folder removed once it is timed; or -1.
double cold_search_seconds(int32 volume_id)
{
	void *cookie = nullptr;
	bench_clock::time_point start = bench_clock::now();
	int entries = open_and_list(volume_id, cold_words, &cookie);
	bench_clock::time_point listed = bench_clock::now();
	if (cookie != nullptr)
		vfs_close_query(volume_id, cookie);
	return entries == page_hits ? seconds(listed - start) : -1;
}

void refresh_beside_cold(benchmark::State &state)
{
	served_volume volume("max_results 1000\nsync_unlink true\nreuse 0\n", page_scripts());
	void *held = nullptr;  // keeps the refreshed folder from its removal at close
	int64 folder = 0;
	if (!volume.mounted ||
		open_and_list(volume.id, refreshed_words, &held, &folder) != page_hits) {
		state.SkipWithError("the first search failed");
		return;
	}
	std::atomic<long> notices{0};
	fuse_notifier notifier(volume.id, counting_kernel(&notices));
	notifier.start();
	long changed = 0, refresh_notices = 0;
	double cold_total = 0, refresh_total = 0;
	for (auto _ : state) {
		double cold = cold_search_seconds(volume.id);
		// The cold folder's removal is told before the refresh's notices count.
		notifier.wait_until_told();
		long before = notices.load();
		bench_clock::time_point start = bench_clock::now();
		refresh_result result = notifier.refresh(folder);
		double refresh = seconds(bench_clock::now() - start);
		if (cold < 0 || result.status != B_OK ||
			result.counts.kept != page_hits - hits_changed / 2) {
			state.SkipWithError("a search or the refresh failed");
			break;
		}
		notifier.wait_until_told();
		refresh_notices += notices.load() - before;
		changed += result.counts.added + result.counts.removed;
		cold_total += cold;
		refresh_total += refresh;
		state.SetIterationTime(refresh);
	}
	notifier.stop();
	vfs_close_query(volume.id, held);
	double runs = (double)state.iterations();
	state.counters["cold_us"] = cold_total / runs * 1e6;
	state.counters["refresh_us"] = refresh_total / runs * 1e6;
	state.counters["refresh/cold"] = refresh_total / cold_total;
	state.counters["hits_changed"] = (double)changed / runs;
	state.counters["notices/changed"] = (double)refresh_notices / (double)changed;
}

BENCHMARK(refresh_beside_cold)
	->UseManualTime()
	->Unit(benchmark::kMicrosecond)
	->Iterations(iterations);

}  // namespace
