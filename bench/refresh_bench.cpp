// A refresh in place beside a cold search, in process: a 1000-hit folder whose
// page changed by 10 hits (5 gone, 5 new) refreshed through the mount's own
// path (fuse_notifier::refresh, the volume's ioctl) with a kernel of this
// bench's making that holds every entry and status, against a cold search of
// the same 1000-hit page listed in full. Besides the time, the notices the
// refresh sent that kernel, per hit changed.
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
const int refreshes = 20;  // per repetition, each from one page to the other
const char predicate[] =
	"((name==\"*bench words*\")&&(BEOS:TYPE==\"application/x-vnd.Be-bookmark\"))";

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

// The first page, then the pages in turn, one for each refresh.
std::vector<loopback_script> page_scripts(bool turns)
{
	std::vector<loopback_script> scripts = {loopback_script::whole(page(false))};
	for (int n = 0; turns && n < refreshes; n++)
		scripts.push_back(loopback_script::whole(page(n % 2 == 0)));
	return scripts;
}

double seconds(bench_clock::duration d)
{
	return std::chrono::duration<double>(d).count();
}

void cold_search(benchmark::State &state)
{
	served_volume volume("max_results 1000\nsync_unlink true\n", page_scripts(false));
	if (!volume.mounted) {
		state.SkipWithError("mount failed");
		return;
	}
	for (auto _ : state) {
		void *cookie = nullptr;
		int64 folder = 0;
		bench_clock::time_point start = bench_clock::now();
		int entries = open_and_list(volume.id, predicate, &cookie, &folder);
		bench_clock::time_point listed = bench_clock::now();
		if (cookie != nullptr)
			vfs_close_query(volume.id, cookie);
		if (entries != page_hits) {
			state.SkipWithError("the search did not list the page's hits");
			return;
		}
		state.SetIterationTime(seconds(listed - start));
	}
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

void refresh_in_place(benchmark::State &state)
{
	served_volume volume("max_results 1000\n", page_scripts(true));
	void *cookie = nullptr;
	int64 folder = 0;
	if (!volume.mounted || open_and_list(volume.id, predicate, &cookie, &folder) != page_hits) {
		state.SkipWithError("the first search failed");
		return;
	}
	vfs_close_query(volume.id, cookie);
	std::atomic<long> notices{0};
	fuse_notifier notifier(volume.id, counting_kernel(&notices));
	notifier.start();
	long changed = 0;
	for (auto _ : state) {
		bench_clock::time_point start = bench_clock::now();
		refresh_result result = notifier.refresh(folder);
		bench_clock::time_point done = bench_clock::now();
		if (result.status != B_OK || result.counts.kept != page_hits - hits_changed / 2) {
			state.SkipWithError("the refresh failed");
			break;
		}
		changed += result.counts.added + result.counts.removed;
		state.SetIterationTime(seconds(done - start));
	}
	notifier.wait_until_told();
	notifier.stop();
	state.counters["hits_changed"] = (double)changed / (double)state.iterations();
	state.counters["notices/changed"] = (double)notices.load() / (double)changed;
}

BENCHMARK(cold_search)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(refreshes);
BENCHMARK(refresh_in_place)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(refreshes);

}  // namespace
