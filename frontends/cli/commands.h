// The commands of the sorvexfs program, each run to its exit status once
// the command line has been read. Errors go to stderr as one line each.
#pragma once

#include <string>
#include <vector>

#include "frontends/fuse/bookmark_contents.h"
#include "frontends/volume/volume_setup.h"

struct mount_command {
	std::string mount_point;
	volume_options volume;
	bool foreground = false;
	bool fuse_debug = false;  // libfuse's -d: its request log, in the foreground
	std::vector<std::string> fuse_options;  // each -o list, without our own settings
	bool no_reclaim = false;  // never remove search folders to make room
	unsigned search_threads = 16;  // searches run side by side
	bookmark_format bookmarks = bookmark_format::automatic;  // what bookmarks show
};

struct query_command {
	std::string mount_point;
	std::vector<std::string> words;
	std::string predicate;  // raw; empty: built from the words
	bool null_terminated = false;  // each path as it is, ended by a NUL
	bool json = false;  // one JSON object a hit: its path and every attribute
};

struct search_command {
	std::vector<std::string> words;
	volume_options volume;
	bool json = false;
};

struct refresh_command {
	std::string mount_point;
	// A search folder (a path, or a name in the mount point), or the words of
	// its search.
	std::vector<std::string> folder_or_words;
};

struct open_command {
	std::vector<std::string> paths;  // bookmarks on a sorvexfs mount
	bool print = false;  // print each URL instead of opening it
};

int run_mount(const mount_command &command);
int run_query(const query_command &command);
int run_search(const search_command &command);
int run_open(const open_command &command);
int run_refresh(const refresh_command &command);

// The answer to --version: this program, libfuse and the kernel's FUSE protocol.
std::string version_text();
// Prints "sorvexfs: " and the message on stderr; returns the failing exit status.
int report_failure(const std::string &message);
// The canonical absolute path of a mount point that is a directory.
bool canonical_mount_point(const std::string &given, std::string *path, std::string *error);
