// Formatting and writing of log lines.
#include "log.h"

#include <chrono>
#include <cstdio>

namespace searchd {

namespace {

// Turns a level, a message and the current time into one line and hands it to a sink under a lock.
// A level's numeric value is its index in this table, for parsing and naming alike, so the names
// must stay in the enum's order: error is 0 and debug is 3.
const char *const LEVEL_NAMES[] = {"error", "warning", "info", "debug"};

}  // namespace

bool parse_log_level(const std::string &name, log_level &level)
{
	for (int i = 0; i <= static_cast<int>(log_level::debug); ++i)
		if (name == LEVEL_NAMES[i]) {
			// Set only on a match, so an unknown name leaves the caller's level as it was.
			level = static_cast<log_level>(i);
			return true;
		}
	return false;
}

const char *log_level_name(log_level level)
{
	return LEVEL_NAMES[static_cast<int>(level)];
}

logger::logger(log_level level, log_sink sink) : level_(level), sink_(std::move(sink))
{
	if (!sink_)
		sink_ = [](const std::string &line) { std::fprintf(stderr, "%s\n", line.c_str()); };
}

void logger::write(log_level level, const std::string &message)
{
	if (!enabled(level))
		return;
	// Built before the lock is taken, so a line stamped earlier may reach the sink after a later
	// one.
	std::string line = iso8601_now() + " " + log_level_name(level) + " " + message;
	std::lock_guard<std::mutex> hold(lock_);
	sink_(line);
}

std::string iso8601_now()
{
	auto now = std::chrono::system_clock::now();
	std::time_t seconds = std::chrono::system_clock::to_time_t(now);
	// The part below a second: 1234567 ms since the epoch leaves 567, printed as .567Z.
	long millis = static_cast<long>(
		std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch())
			.count() %
		1000);
	std::tm utc{};
	gmtime_r(&seconds, &utc);
	char text[40];
	std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
	char out[48];
	std::snprintf(out, sizeof out, "%s.%03ldZ", text, millis);
	return out;
}

std::string common_log_time(std::time_t when)
{
	std::tm utc{};
	gmtime_r(&when, &utc);
	// Month names are English in this format whatever the locale.
	static const char *const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug",
		"Sep", "Oct", "Nov", "Dec"};
	char text[40];
	std::snprintf(text, sizeof text, "%02d/%s/%04d:%02d:%02d:%02d +0000", utc.tm_mday,
		MONTHS[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
	return text;
}

}  // namespace searchd
