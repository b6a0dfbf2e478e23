// A volume mounted in this process for the in-process benchmarks: its settings
// file and files in a temporary folder of its own, and its searches answered
// by a loopback server from the given scripts (the last one again for every
// later connection).
#pragma once

#include <string>
#include <vector>

#include "host/types.h"
#include "test_support/loopback_server.h"
#include "test_support/temp_directory.h"

class served_volume {
public:
	// settings: lines after the server's address.
	served_volume(const std::string &settings, std::vector<loopback_script> scripts);
	~served_volume();
	served_volume(const served_volume &) = delete;
	served_volume &operator=(const served_volume &) = delete;

	temp_directory files;
	loopback_server server;
	bool mounted = false;
	int32 id = -1;
};

// Opens the query and reads every entry: the number of entries, or -1. The
// folder of the entries goes to *folder when given.
int open_and_list(int32 volume_id, const char *predicate, void **cookie, int64 *folder = nullptr);
