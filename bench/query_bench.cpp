// A search through the host's query calls, in process: cold (no folder for the
// words yet, so one HTTP exchange with a loopback service, the scan and one
// bookmark per hit) and repeated within the reuse window (the folder is found
// and listed again, no network). Both list every bookmark of a 50-hit page.
// The cold volume deletes each folder when its query closes; that close is not
// timed, so the cold figure is the search and listing alone.
#include <benchmark/benchmark.h>

#include <chrono>

#include "emul/vfs.h"
#include "host/status.h"
#include "served_volume.h"
#include "test_support/results_page.h"

namespace {

using bench_clock = std::chrono::steady_clock;

const int page_hits = 50;
const char predicate[] =
	"((name==\"*bench words*\")&&(BEOS:TYPE==\"application/x-vnd.Be-bookmark\"))";

// Every connection of the loopback service gets the same page.
std::vector<loopback_script> page_script()
{
	return {loopback_script::whole(http_ok(results_page(1, numbered_hits(page_hits))))};
}

double seconds(bench_clock::duration d)
{
	return std::chrono::duration<double>(d).count();
}

// Times open and listing of each query; closing is timed only when asked.
void time_queries(benchmark::State &state, int32 volume_id, bool time_close)
{
	for (auto _ : state) {
		void *cookie = nullptr;
		bench_clock::time_point start = bench_clock::now();
		int entries = open_and_list(volume_id, predicate, &cookie);
		bench_clock::time_point listed = bench_clock::now();
		if (cookie != nullptr)
			vfs_close_query(volume_id, cookie);
		bench_clock::time_point closed = bench_clock::now();
		if (entries != page_hits) {
			state.SkipWithError("the query did not list the page's hits");
			return;
		}
		state.SetIterationTime(seconds((time_close ? closed : listed) - start));
	}
	state.counters["bookmarks"] = page_hits;
}

void cold_query(benchmark::State &state)
{
	served_volume volume("sync_unlink true\n", page_script());
	if (!volume.mounted) {
		state.SkipWithError("mount failed");
		return;
	}
	time_queries(state, volume.id, false);
}

void repeated_query(benchmark::State &state)
{
	served_volume volume("", page_script());
	void *cookie = nullptr;
	if (!volume.mounted || open_and_list(volume.id, predicate, &cookie) != page_hits) {
		state.SkipWithError("the first search failed");
		return;
	}
	vfs_close_query(volume.id, cookie);
	time_queries(state, volume.id, true);
}

BENCHMARK(cold_query)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(repeated_query)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
