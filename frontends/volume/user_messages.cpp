// The user's messages on standard error or in the system log (see the header).
#include "frontends/volume/user_messages.h"

#include <atomic>
#include <cstdio>
#include <syslog.h>

namespace {

const char program_name[] = "sorvexfs";
std::atomic<bool> to_system_log{false};

int syslog_priority(message_level level)
{
	switch (level) {
	case message_level::error: return LOG_ERR;
	case message_level::warning: return LOG_WARNING;
	case message_level::notice: break;
	}
	return LOG_NOTICE;
}

}  // namespace

void say(message_level level, const std::string &text)
{
	if (to_system_log) {
		syslog(syslog_priority(level), "%s", text.c_str());
		return;
	}
	const char *lead = level == message_level::warning ? "warning: " : "";
	std::fprintf(stderr, "%s: %s%s\n", program_name, lead, text.c_str());
}

void messages_to_system_log()
{
	// The pid tells the mounts of one user apart.
	openlog(program_name, LOG_PID, LOG_DAEMON);
	to_system_log = true;
}
