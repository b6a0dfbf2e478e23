// The mounting user's private runtime directory for sorvexfs and the names of
// a mount's things in it: $XDG_RUNTIME_DIR/sorvexfs, else /run/user/UID/sorvexfs,
// else /tmp/sorvexfs-UID, always a directory of the user's own with mode 0700,
// or another user could stand in for a mount or read its files.
#pragma once

#include <string>

// The directory (made when missing with create). False with a message naming
// it when it is missing or not private to the user.
bool runtime_directory(bool create, std::string *dir, std::string *error);
// dir, made 0700 when missing; false with a message unless it is a directory of
// the user's own that nobody else may enter. The message names the directory
// as shown says ("folder of the mount's files"), else as the runtime directory.
bool private_directory(const std::string &dir, bool create, std::string *error,
	const std::string &shown = "");
// The path in the runtime directory of a mount point's (canonical, absolute)
// things: the given suffix after a name that differs per mount point.
std::string mount_runtime_path(const std::string &runtime_dir, const std::string &mount_point,
	const char *suffix);
