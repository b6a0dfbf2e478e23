// Warnings about a settings file: lines the volume does not read (an unknown
// key) and values it takes otherwise than written (a number out of its range,
// a server that is no IPv4 address), each naming its line. Pure: the file's
// text and the volume's report of the settings it took are handed in.
#pragma once

#include <string>
#include <vector>

#include "emul/settings_taken.h"

// One warning a line, "FILE:LINE: ...", from the file's text and the settings
// the volume took at mount; none when it read no settings.
std::vector<std::string> settings_warnings(const std::string &path, const std::string &text,
	const std::vector<setting_taken> &taken);
