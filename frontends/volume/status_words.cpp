// Host statuses and search failures in words.
#include "frontends/volume/status_words.h"

#include "emul/host_errno.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/status.h"
#include "text/text_util.h"

namespace {

std::string exchange_peer(const socket_exchange &exchange)
{
	return exchange.address + ":" + std::to_string(exchange.port);
}

// %g prints no trailing zeros, so 30000 ms reads "30" and 1500 ms reads "1.5"; past six
// significant digits it rounds.
std::string seconds_text(int64_t milliseconds)
{
	char text[32];
	std::snprintf(text, sizeof(text), "%g", (double)milliseconds / 1000.0);
	return text;
}

}  // namespace

// Words only: the status code itself is in the volume's debug lines (--debug).
std::string host_status_text(int32 status)
{
	return std::strerror(errno_from_host_status(status));
}

int errno_from_refused_write(int32 status, int refusal)
{
	// Only ENOSYS is swapped for the caller's errno; a write that failed for another cause keeps
	// its own.
	return status == B_HOST_ENOSYS ? refusal : errno_from_host_status(status);
}

// Causes with fixed or composed words return from the switch; the rest fall through to the text of
// the status. volume_run_query asks for this only when its reader left no failure text.
std::string search_failure_reason(const search_outcome &outcome)
{
	const socket_exchange &exchange = outcome.exchange;
	switch (outcome.failure) {
	case search_failure::stopping: return "the mount is stopping";
	case search_failure::deadline:
		return "no complete answer from " + exchange_peer(exchange) + " in " +
			seconds_text(exchange.limit_ms) + " s";
	case search_failure::unreachable:
		return "cannot reach the search service at " + exchange_peer(exchange) + ": " +
			lower_first(host_status_text(outcome.status)) + "; give its port with " +
			"--server-port, or its address as \"server\" in the settings file";
	case search_failure::server_refused:
		return "server answered " + std::to_string(outcome.server_answer);
	case search_failure::no_http_answer: return "the server's reply is no HTTP answer";
	case search_failure::page_unrecognised: return "the results page was not recognised";
	case search_failure::none:
	case search_failure::status: break;
	}
	return lower_first(host_status_text(outcome.status));
}

int search_failure_errno(const search_outcome &outcome)
{
	// Taken before the switch because both the unreachable case and the final return start from
	// it.
	int error = errno_from_host_status(outcome.status);
	switch (outcome.failure) {
	case search_failure::stopping: return ESHUTDOWN;
	case search_failure::deadline: return ETIMEDOUT;
	// EIO says nothing about the connection, so it becomes EHOSTUNREACH; a more telling errno such
	// as ECONNREFUSED passes through.
	case search_failure::unreachable: return error == EIO ? EHOSTUNREACH : error;
	case search_failure::server_refused:
	case search_failure::no_http_answer:
	case search_failure::page_unrecognised: return EIO;
	case search_failure::none:
	case search_failure::status: break;
	}
	// Both conditions must hold: ENOMEM without a failed fetch stays ENOMEM, and ENOSPC stays
	// ENOSPC either way.
	return error == ENOMEM && outcome.fetch_failed ? EIO : error;
}

std::string dropped_hits_text(long dropped)
{
	// Only exactly 1 takes the singular; 0 gives "0 hits".
	return std::to_string(dropped) + (dropped == 1 ? " hit" : " hits") +
		" of the page dropped: the volume has no room for more bookmarks (the "
		"best-ranked are kept)";
}
