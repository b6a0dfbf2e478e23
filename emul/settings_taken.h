// The values a volume took for its settings as it mounted, as the emulated
// host saw them on the mounting thread: gathered from the volume's report of
// each setting, so that the front ends compare them with the file without
// reading a debug line.
#pragma once

#include <string>
#include <vector>

struct setting_taken {
	std::string key;
	std::string value;  // as the volume took it
};

// Starts gathering on this thread; a mount run meanwhile reports its settings.
void settings_taken_start();
// The settings reported since settings_taken_start, in order (none when the
// volume read no settings file); ends the gathering.
std::vector<setting_taken> settings_taken_take();
