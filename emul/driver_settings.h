// Where the emulated kernel finds driver-settings files: a directory (default
// /etc/sorvexfs), or one file named explicitly for a settings name; and values
// a front end gives on its command line, which win over the file's.
#pragma once

#include <string>

void driver_settings_set_directory(const std::string &directory);
// Reads name from this file instead of the directory; an empty path undoes it.
void driver_settings_set_file(const std::string &name, const std::string &path);
// The path load_driver_settings would read for name.
std::string driver_settings_path(const std::string &name);
// Reads key as value for name ahead of the file's lines, as if the file began
// with it (also when there is no file); an empty value undoes it.
void driver_settings_set_value(const std::string &name, const std::string &key,
	const std::string &value);

// Settings are a few lines of text: only regular files up to this size are read,
// so a device or a pipe named as settings is refused at once.
const size_t driver_settings_size_max = 64 * 1024;
// Opens path for reading as settings: the descriptor, or -1 with errno set
// (EINVAL for anything but a regular file, EFBIG above driver_settings_size_max).
int driver_settings_open(const std::string &path);
