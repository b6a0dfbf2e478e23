// Query open on a mounted volume with any predicate (the input up to a NUL).
// The search service is a loopback server that answers every search with a
// page of two hits; the settings turn sync_unlink on, so closing the query
// removes its folder. A predicate the plain decoding recognises must give one
// new folder in the root while the query is open and two entries; any other
// must give an empty query and touch nothing. Once the query is closed the
// root, the node count and the heap must be as they were.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "emul/descriptors.h"
#include "emul/driver_settings.h"
#include "emul/modules.h"
#include "emul/vfs.h"
#include "fs/fs_entry.h"
#include "fuzz_support.h"
#include "host/kernel.h"
#include "host/status.h"
#include "plain_query.h"
#include "search/string_utils.h"
#include "test_support/loopback_server.h"
#include "test_support/results_page.h"
#include "test_support/temp_directory.h"

namespace {

const int PAGE_HITS = 2;
const int64_t SOCKET_LIMIT_MS = 5000;
// The client refuses a request target longer than this.
const size_t TARGET_MAX = 3968;
const char TARGET_START[] = "/search?hl=en&ie=UTF-8&oe=UTF-8&num=50&q=";

struct mounted_volume {
	temp_directory files{"sorvexfs-query-fuzz"};
	std::unique_ptr<loopback_server> server;
	int32 vid = 0;
	int64 root = 0;
};

mounted_volume *volume;

std::vector<std::string> root_names()
{
	std::vector<std::string> names;
	vfs_handle handle;
	FUZZ_CHECK(vfs_opendir(volume->vid, volume->root, &handle) == B_OK);
	for (;;) {
		vfs_entry entry;
		bool end = false;
		FUZZ_CHECK(vfs_readdir(volume->vid, handle, &entry, &end) == B_OK);
		if (end)
			break;
		names.push_back(entry.name);
	}
	FUZZ_CHECK(vfs_closedir(volume->vid, handle) == B_OK);
	return names;
}

int64 nodes_in_use()
{
	vfs_fs_info info;
	FUZZ_CHECK(vfs_fs_stat(volume->vid, &info) == B_OK);
	return info.free_nodes;
}

size_t read_entries(void *cookie)
{
	size_t count = 0;
	for (;; count++) {
		vfs_entry entry;
		bool end = false;
		FUZZ_CHECK(vfs_read_query(volume->vid, cookie, &entry, &end) == B_OK);
		if (end)
			return count;
		FUZZ_CHECK(count < (size_t)PAGE_HITS);
	}
}

bool target_fits(const std::string &words)
{
	char *encoded = urlify_string(words.c_str());
	FUZZ_CHECK(encoded != nullptr);
	size_t length = std::strlen(TARGET_START) + std::strlen(encoded);
	kfree(encoded);
	return length <= TARGET_MAX;
}

// At the end of the run, so that the leak check at exit sees a clean heap.
void unmount_volume()
{
	FUZZ_CHECK(vfs_unmount(volume->vid) == B_OK);
	socket_map_port_80(0);
	delete volume;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	volume = new mounted_volume;
	const temp_directory &files = volume->files;
	FUZZ_CHECK(mkdir(files.file("settings").c_str(), 0700) == 0);
	FUZZ_CHECK(mkdir(files.file("root").c_str(), 0700) == 0);
	FUZZ_CHECK(mkdir(files.file("root/tmp").c_str(), 0700) == 0);
	std::ofstream(files.file("settings/sorvexfs")) << "server 127.0.0.1\nsync_unlink\n";
	driver_settings_set_directory(files.file("settings"));
	descriptors_set_root(files.file("root"));
	volume->server = std::make_unique<loopback_server>(std::vector<loopback_script>{
		loopback_script::whole(http_ok(results_page(1, numbered_hits(PAGE_HITS))))});
	socket_map_port_80(volume->server->port());
	socket_set_timeout_ms(SOCKET_LIMIT_MS);
	FUZZ_CHECK(vfs_mount(&fs_entry, &volume->vid) == B_OK);
	volume->root = vfs_root_id(volume->vid);
	std::atexit(unmount_volume);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string predicate((const char *)data, strnlen((const char *)data, size));
	std::string words;
	bool recognised = plain_predicate_words(predicate, &words);
	bool searched = recognised && target_fits(words);

	heap_guard heap;
	const std::vector<std::string> names = root_names();
	const int64 nodes = nodes_in_use();
	void *cookie = nullptr;
	int32 status = vfs_open_query(volume->vid, predicate.c_str(), &cookie);
	if (recognised && !searched) {
		FUZZ_CHECK(status == B_BAD_VALUE);
	} else {
		FUZZ_CHECK(status == B_OK);
		FUZZ_CHECK(root_names().size() == names.size() + (searched ? 1 : 0));
		FUZZ_CHECK(read_entries(cookie) == (searched ? PAGE_HITS : 0));
		FUZZ_CHECK(vfs_close_query(volume->vid, cookie) == B_OK);
	}
	FUZZ_CHECK(root_names() == names);
	FUZZ_CHECK(nodes_in_use() == nodes);
	return 0;
}
