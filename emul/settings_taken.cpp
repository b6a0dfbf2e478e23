// The settings a mount took (see the header), read from the mounting thread's
// capture of its debug lines "LEAD key = value", whose lead host/debug_lines.h
// gives the volume and the host alike.
#include "emul/settings_taken.h"

#include "emul/debug_log.h"
#include "host/debug_lines.h"

namespace {

const char setting_lead[] = DEBUG_LINE_SETTING;
const char separator[] = " = ";

}  // namespace

void settings_taken_start()
{
	debug_log_capture_start();
}

std::vector<setting_taken> settings_taken_take()
{
	std::vector<setting_taken> taken;
	for (std::string line : debug_log_capture_take()) {
		if (line.compare(0, sizeof(setting_lead) - 1, setting_lead) != 0)
			continue;
		line.erase(0, sizeof(setting_lead) - 1);
		size_t split = line.find(separator);
		if (split == std::string::npos)
			continue;
		if (!line.empty() && line.back() == '\n')
			line.pop_back();
		taken.push_back(
			{line.substr(0, split), line.substr(split + sizeof(separator) - 1)});
	}
	return taken;
}
