// Warnings about a settings file: lines the volume does not read (an unknown
// key, a key repeated after the line that counts) and values it takes
// otherwise than written (a number out of its range, a word that is no
// boolean), each naming its line; and the check of its server line, which a
// mount refuses when the volume would read another address than the one
// written. Pure: the file's text and the volume's report of the settings it
// took are handed in.
#pragma once

#include <string>
#include <vector>

#include "emul/settings_taken.h"

// One warning a line, "FILE:LINE: ...", from the file's text and the settings
// the volume took at mount; none when it read no settings.
std::vector<std::string> settings_warnings(const std::string &path, const std::string &text,
	const std::vector<setting_taken> &taken);

// The server line that counts in a settings file's text: its value and line
// number; false when there is none or it has no value.
bool settings_server_line(const std::string &text, std::string *value, int *line);

// True when the text names a host rather than an address: it does not begin
// with a digit.
bool server_is_host_name(const std::string &text);

// Empty when the volume reads the text as the address written (four parts of
// 0 to 255, nothing after), else the address it would read in its place. The
// one statement of the volume's reading on this side: server_reading_test
// holds it to what the volume asks.
std::string server_misread_as(const std::string &text);
