// Bringing the volume up and down in a front end's process: the host options
// every command shares (settings file, server port, debug output), and a mount
// whose unmount checks that the whole volume went back to the kernel heap.
#pragma once

#include <string>

#include "host/types.h"

struct volume_options {
	std::string settings_file;  // empty: the host's default place
	std::string server;  // host name or IPv4 address; empty: the settings' server
	int server_port = 0;  // 0: the volume's port 80 stays port 80
	bool debug = false;  // mirror the kernel debug output to stderr
	unsigned timeout_seconds = 60;  // one search, from connect to the body's last byte
	bool excerpts = true;  // hits carry the text the page shows for them
	int reuse_seconds = -1;  // how long a folder answers its words again; -1: the settings'
};

// Sets the host up before mounting. False, with a message naming the file or
// host, when the settings file cannot be read or the server has no IPv4 address.
bool volume_apply_options(const volume_options &options, std::string *error);

// Gives the volume a file namespace of its own under dir (made 0700, with its
// own /tmp), so the files it writes, such as the dump of the latest results
// page, are private to the user and to this mount; with debug, says where on
// stderr. False with a message when dir cannot be made private.
bool volume_keep_files_under(const std::string &dir, bool debug, std::string *error);
// Removes dir and the volume's files in it, once the volume is unmounted: they
// are the mount's alone and nobody reads them after it.
void volume_remove_files_under(const std::string &dir);

struct mounted_volume {
	int32 id = 0;
	int64 root = 0;
	int64_t heap_baseline = 0;
	std::string server;  // the address its searches go to, as it took it
};

// Mounts fs_entry. False with a message when the volume refuses.
bool volume_mount(mounted_volume *volume, std::string *error);
// Unmounts; every reference and handle must have been given back. False with a
// message when the volume refuses, or when node references were still held or
// kernel heap blocks are left behind.
bool volume_unmount(const mounted_volume &volume, std::string *error);
