// The settings reader on any settings file: the input is written to the file
// the emulated kernel reads as "sorvexfs", then loaded. Every value must come
// out bounded, the server text terminated within its 20 bytes, and the lines
// logged must be the five that report the stored values.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "emul/debug_log.h"
#include "emul/driver_settings.h"
#include "fs/settings.h"
#include "fuzz_support.h"
#include "host/status.h"

namespace {

std::string settings_path;

void remove_settings_file()
{
	unlink(settings_path.c_str());
}

void write_settings_file(const uint8_t *data, size_t size)
{
	FILE *file = std::fopen(settings_path.c_str(), "wb");
	FUZZ_CHECK(file != nullptr);
	FUZZ_CHECK(std::fwrite(data, 1, size, file) == size);
	FUZZ_CHECK(std::fclose(file) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	const char *directory = std::getenv("TMPDIR");
	std::string pattern = std::string(directory != nullptr ? directory : "/tmp") +
		"/sorvexfs-settings-fuzz-XXXXXX";
	std::vector<char> name(pattern.begin(), pattern.end());
	name.push_back('\0');
	int fd = mkstemp(name.data());
	FUZZ_CHECK(fd >= 0);
	close(fd);
	settings_path = name.data();
	std::atexit(remove_settings_file);
	driver_settings_set_file("sorvexfs", settings_path);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	heap_guard heap;
	write_settings_file(data, size);
	debug_log_keep(true);  // the lines are compared below
	debug_log_clear();
	FUZZ_CHECK(load_settings() == B_OK);

	FUZZ_CHECK(std::memchr(sorvex_server, '\0', SORVEX_SERVER_SIZE) != nullptr);
	FUZZ_CHECK(max_vnodes >= 10 && max_vnodes <= 1000000);
	FUZZ_CHECK(max_results >= 5 && max_results <= 1000);
	const std::vector<std::string> expected = {
		"sorvexfs: loaded settings\n",
		"sorvexfs: settings: server = " + std::string(sorvex_server) + "\n",
		"sorvexfs: settings: max_nodes = " + std::to_string(max_vnodes) + "\n",
		"sorvexfs: settings: max_results = " + std::to_string(max_results) + "\n",
		std::string("sorvexfs: settings: sync_unlink = ") +
			(sync_unlink_queries ? 't' : 'f') + "\n",
	};
	FUZZ_CHECK(debug_log_lines() == expected);
	return 0;
}
