// A search through the host's query calls, in process: cold (no folder for the
// words yet, so one HTTP exchange with a loopback service, the scan and one
// bookmark per hit) and repeated within the reuse window (the folder is found
// and listed again, no network). Both list every bookmark of a 50-hit page.
// The cold volume deletes each folder when its query closes; that close is not
// timed, so the cold figure is the search and listing alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sys/stat.h>

#include "emul/descriptors.h"
#include "emul/driver_settings.h"
#include "emul/modules.h"
#include "emul/vfs.h"
#include "fs/fs_entry.h"
#include "host/status.h"
#include "test_support/loopback_server.h"
#include "test_support/results_page.h"
#include "test_support/temp_directory.h"

namespace {

using bench_clock = std::chrono::steady_clock;

const int page_hits = 50;
const char predicate[] =
	"((name==\"*bench words*\")&&(BEOS:TYPE==\"application/x-vnd.Be-bookmark\"))";
// Bound on the entries read from one query; the page has page_hits.
const int entries_max = 10000;

// A volume mounted with these settings lines whose search service is a
// loopback server answering every connection with the same page.
class served_volume {
public:
	explicit served_volume(const std::string &settings)
		: files("sorvexfs-bench"), server({loopback_script::whole(http_ok(
						   results_page(1, numbered_hits(page_hits))))})
	{
		mkdir(files.file("settings").c_str(), 0700);
		mkdir(files.file("root").c_str(), 0700);
		mkdir(files.file("root/tmp").c_str(), 0700);
		std::ofstream(files.file("settings/sorvexfs")) << "server 127.0.0.1\n" << settings;
		driver_settings_set_directory(files.file("settings"));
		descriptors_set_root(files.file("root"));
		socket_map_port_80(server.port());
		mounted = vfs_mount(&fs_entry, &id) == B_OK;
	}
	~served_volume()
	{
		if (mounted)
			vfs_unmount(id);
		socket_map_port_80(0);
		descriptors_set_root("");
		driver_settings_set_directory("/etc/sorvexfs");
	}
	served_volume(const served_volume &) = delete;
	served_volume &operator=(const served_volume &) = delete;

	temp_directory files;
	loopback_server server;
	bool mounted = false;
	int32 id = -1;
};

// Opens the query and reads every entry; the number of entries, or -1.
int open_and_list(int32 volume_id, void **cookie)
{
	if (vfs_open_query(volume_id, predicate, cookie) != B_OK)
		return -1;
	for (int entries = 0; entries < entries_max; entries++) {
		vfs_entry entry;
		bool end = false;
		if (vfs_read_query(volume_id, *cookie, &entry, &end) != B_OK)
			return -1;
		if (end)
			return entries;
	}
	return -1;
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
		int entries = open_and_list(volume_id, &cookie);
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
	served_volume volume("sync_unlink true\n");
	if (!volume.mounted) {
		state.SkipWithError("mount failed");
		return;
	}
	time_queries(state, volume.id, false);
}

void repeated_query(benchmark::State &state)
{
	served_volume volume("");
	void *cookie = nullptr;
	if (!volume.mounted || open_and_list(volume.id, &cookie) != page_hits) {
		state.SkipWithError("the first search failed");
		return;
	}
	vfs_close_query(volume.id, cookie);
	time_queries(state, volume.id, true);
}

BENCHMARK(cold_query)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(repeated_query)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
