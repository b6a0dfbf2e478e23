// Bringing the volume up and down in a front end's process: the host options
// every command shares (settings file, server port, debug output), and a mount
// whose unmount checks that the whole volume went back to the kernel heap.
#pragma once

#include <string>

#include "host/types.h"

struct volume_options {
	std::string settings_file;  // empty: the host's default place
	int server_port = 0;  // 0: the volume's port 80 stays port 80
	bool debug = false;  // mirror the kernel debug output to stderr
	unsigned timeout_seconds = 60;  // one search, from connect to the body's last byte
};

// Sets the host up before mounting. False, with a message naming the file, when
// the settings file cannot be read.
bool volume_apply_options(const volume_options &options, std::string *error);

struct mounted_volume {
	int32 id = 0;
	int64 root = 0;
	int64_t heap_baseline = 0;
};

// Mounts fs_entry. False with a message when the volume refuses.
bool volume_mount(mounted_volume *volume, std::string *error);
// Unmounts; every reference and handle must have been given back. False with a
// message when the volume refuses, or when node references were still held or
// kernel heap blocks are left behind.
bool volume_unmount(const mounted_volume &volume, std::string *error);
