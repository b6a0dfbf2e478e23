// The service's log: one line per event on standard error (or a sink the
// caller gives), each an ISO-8601 UTC timestamp, a level and the message.
// Lines below the chosen level are dropped; lines written by several
// threads at once never interleave.
#pragma once

#include <ctime>
#include <functional>
#include <mutex>
#include <string>

namespace searchd {

enum class log_level { error, warning, info, debug };

// "error", "warning", "info" or "debug"; false for anything else.
bool parse_log_level(const std::string &name, log_level &level);
const char *log_level_name(log_level level);

using log_sink = std::function<void(const std::string &line)>;

class logger {
public:
	// Without a sink, lines go to standard error.
	explicit logger(log_level level = log_level::info, log_sink sink = {});

	bool enabled(log_level level) const { return level <= level_; }
	void write(log_level level, const std::string &message);

private:
	log_level level_;
	log_sink sink_;
	std::mutex lock_;  // held around each call of the sink
};

// "2026-12-22T09:01:02.345Z", the time now.
std::string iso8601_now();
// "22/Dec/2026:09:01:02 +0000", the time of an access log line.
std::string common_log_time(std::time_t when);

}  // namespace searchd
