// Host statuses in words. The debug lines of the search
// client tell apart failures the volume reports with one status: every HTTP
// protocol failure is B_NO_MEMORY, and only "REQ: %d" shows the server's answer.
#include "frontends/volume/status_words.h"

#include "emul/host_errno.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/debug_lines.h"
#include "host/status.h"

namespace {

const char answer_line[] = DEBUG_LINE_ANSWER;
const char fetch_error_line[] = DEBUG_LINE_FETCH_ERROR;
const char dropped_line[] = DEBUG_LINE_HITS_DROPPED;

bool is_success_answer(long code)
{
	return code >= 200 && code <= 299;
}

template <size_t N>
bool starts_with(const std::string &line, const char (&lead)[N])
{
	return line.compare(0, N - 1, lead) == 0;
}

// The server's status code from the search's "REQ: %d" line; 0 when none came.
long server_answer(const std::vector<std::string> &lines)
{
	for (const std::string &line : lines)
		if (starts_with(line, answer_line))
			return std::strtol(line.c_str() + sizeof(answer_line) - 1, nullptr, 10);
	return 0;
}

bool fetch_failed(const std::vector<std::string> &lines)
{
	for (const std::string &line : lines)
		if (starts_with(line, fetch_error_line) &&
			std::strtoul(line.c_str() + sizeof(fetch_error_line) - 1, nullptr, 16) != 0)
			return true;
	return false;
}

std::string lower_first(std::string text)
{
	if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
		text[0] = (char)(text[0] - 'A' + 'a');
	return text;
}

std::string exchange_peer(const socket_exchange &exchange)
{
	return exchange.address + ":" + std::to_string(exchange.port);
}

std::string seconds_text(int64_t milliseconds)
{
	char text[32];
	std::snprintf(text, sizeof(text), "%g", (double)milliseconds / 1000.0);
	return text;
}

}  // namespace

std::string host_status_text(int32 status)
{
	char code[16];
	std::snprintf(code, sizeof(code), "0x%08x", (unsigned)status);
	return std::string(std::strerror(errno_from_host_status(status))) + " (" + code + ")";
}

int errno_from_refused_write(int32 status, int refusal)
{
	return status == B_HOST_ENOSYS ? refusal : errno_from_host_status(status);
}

std::string search_failure_reason(int32 status, const std::vector<std::string> &debug_lines,
	const socket_exchange &exchange)
{
	if (exchange.aborted)
		return "the mount is stopping";
	if (exchange.deadline_reached)
		return "no complete answer from " + exchange_peer(exchange) + " in " +
			seconds_text(exchange.limit_ms) + " s";
	if (exchange.attempted && !exchange.connected)
		return "cannot reach the search service at " + exchange_peer(exchange) + ": " +
			lower_first(host_status_text(status)) + "; give its port with " +
			"--server-port, or its address as \"server\" in the settings file";
	long answer = server_answer(debug_lines);
	if (answer != 0 && !is_success_answer(answer))
		return "server answered " + std::to_string(answer);
	if (status == B_NO_MEMORY && answer == 0 && fetch_failed(debug_lines))
		return "the server's reply is no HTTP answer";
	if (status == B_BAD_VALUE && is_success_answer(answer))
		return "the results page was not recognised";
	return lower_first(host_status_text(status));
}

long hits_dropped(const std::vector<std::string> &debug_lines)
{
	long dropped = 0;
	for (const std::string &line : debug_lines)
		if (starts_with(line, dropped_line))
			dropped +=
				std::strtol(line.c_str() + sizeof(dropped_line) - 1, nullptr, 10);
	return dropped;
}

std::string dropped_hits_text(long dropped)
{
	return std::to_string(dropped) + (dropped == 1 ? " hit" : " hits") +
		" of the page dropped: the volume has no room for more bookmarks (the "
		"best-ranked are kept)";
}
