// What a Linux user reads of the volume's statuses: the errno of a refused write
// and the words of a failed search, from the outcome the host gathers of the
// debug lines the volume writes and the exchange the socket module sees.
#include <gtest/gtest.h>

#include <cerrno>

#include "emul/search_outcome.h"
#include "frontends/volume/status_words.h"
#include "host/kernel.h"
#include "host/status.h"

namespace {

// The second argument is the errno the caller wants for a write the volume refuses. It shows up
// only for B_HOST_ENOSYS, tried with two values so that a fixed answer would fail.
// B_ENTRY_NOT_FOUND still gives ENOENT although EROFS is passed, and B_OK gives 0.
TEST(status_words, a_refused_write_takes_the_callers_errno_and_other_statuses_their_own)
{
	EXPECT_EQ(errno_from_refused_write(B_HOST_ENOSYS, EROFS), EROFS);
	EXPECT_EQ(errno_from_refused_write(B_HOST_ENOSYS, ENOTSUP), ENOTSUP);
	EXPECT_EQ(errno_from_refused_write(B_ENTRY_NOT_FOUND, EROFS), ENOENT);
	EXPECT_EQ(errno_from_refused_write(B_OK, EROFS), 0);
}

// One failed search: status and lines go in, reason is the whole text expected, not a part of it.
// Rows that leave out the last field get an exchange with nothing attempted.
struct reason_case {
	const char *name;
	int32 status;
	std::vector<std::string> lines;
	const char *reason;
	socket_exchange exchange = {};  // none: the reason comes from status and lines
};

// An attempt that never connected: connected keeps its default, which the two builders below then
// set to true.
socket_exchange unreached(const char *address, uint16_t port)
{
	socket_exchange exchange;
	exchange.attempted = true;
	exchange.address = address;
	exchange.port = port;
	return exchange;
}

// The limit is in milliseconds but is told in seconds: 60000 reads as "60 s" and 1500 as "1.5 s".
socket_exchange cut_at_deadline(const char *address, uint16_t port, int64_t limit_ms)
{
	socket_exchange exchange = unreached(address, port);
	exchange.connected = true;
	exchange.deadline_reached = true;
	exchange.limit_ms = limit_ms;
	return exchange;
}

// The row using this has status B_NO_MEMORY, yet expects "the mount is stopping": the aborted
// exchange outranks the status and the logged error line.
socket_exchange stopped_while_connected()
{
	socket_exchange exchange = unreached("127.0.0.1", 8080);
	exchange.connected = true;
	exchange.aborted = true;
	return exchange;
}

// The order of rows matters, as reason_errnos below pairs with them by index. The row with "REQ:
// 302" inside a URL checks that such words are not taken for a server's answer.
const reason_case reason_cases[] = {
	{"redirect", B_NO_MEMORY,
		{"read(sock) = 120\n", "REQ: 302\n",
			"sorvex_request: http_get: error 0x80000000\n"},
		"server answered 302"},
	{"server error", B_NO_MEMORY, {"REQ: 503\n"}, "server answered 503"},
	{"short reply", B_NO_MEMORY,
		{"read(sock) = 4\n", "sorvex_request: http_get: error 0x80000000\n"},
		"the server's reply is no HTTP answer"},
	{"page not recognised", B_BAD_VALUE,
		{"REQ: 200\n", "sorvex_request: http_get: error 0x00000000\n"},
		"the results page was not recognised"},
	{"connection refused", B_HOST_ECONNREFUSED,
		{"sorvex_request: http_connect: error 0x8000701c\n"}, "connection refused"},
	{"timeout", B_HOST_ETIMEDOUT, {}, "connection timed out"},
	{"words only in the url", B_NO_MEMORY, {"sorvex_request: final URL: /search?q=REQ: 302\n"},
		"cannot allocate memory"},
	{"refused at the connect", B_HOST_ECONNREFUSED, {},
		"cannot reach the search service at 127.0.0.1:8080: connection refused; "
		"give its port with --server-port, or its address as \"server\" in "
		"the settings file",
		unreached("127.0.0.1", 8080)},
	{"silent at the connect", B_HOST_ETIMEDOUT, {},
		"cannot reach the search service at 10.0.0.1:80: connection timed out; "
		"give its port with --server-port, or its address as \"server\" in "
		"the settings file",
		unreached("10.0.0.1", 80)},
	{"deadline", B_HOST_ETIMEDOUT,
		{"sorvexfs: http: WARNING: no answer from the server in time (read)\n"},
		"no complete answer from 127.0.0.1:8080 in 60 s",
		cut_at_deadline("127.0.0.1", 8080, 60000)},
	{"stopped while the server was silent", B_NO_MEMORY,
		{"sorvex_request: http_get: error 0x80000000\n"}, "the mount is stopping",
		stopped_while_connected()},
	{"deadline below a second", B_HOST_ETIMEDOUT, {},
		"no complete answer from 127.0.0.1:8080 in 1.5 s",
		cut_at_deadline("127.0.0.1", 8080, 1500)},
};

// The lines are written on this thread while the host gathers; the exchange,
// which only a socket could show, is the row's.
search_outcome outcome_of(const reason_case &row)
{
	// Gathering has to begin before the first line is written, and the take below comes after the
	// last.
	search_outcome_start(0);
	for (const std::string &line : row.lines)
		kdprintf("%s", line.c_str());
	search_outcome outcome = search_outcome_take(row.status);
	// The exchange is put in before the failure is worked out, since search_failure_of is given
	// the outcome and must see it.
	outcome.exchange = row.exchange;
	outcome.failure = search_failure_of(row.status, outcome);
	return outcome;
}

TEST(status_words, tells_why_a_search_failed)
{
	for (const reason_case &row : reason_cases)
		EXPECT_EQ(search_failure_reason(outcome_of(row)), row.reason) << row.name;
}

// The errno a path search gives for each row of reason_cases, in order.
const int reason_errnos[] = {EIO, EIO, EIO, EIO, ECONNREFUSED, ETIMEDOUT, ENOMEM, ECONNREFUSED,
	ETIMEDOUT, ETIMEDOUT, ESHUTDOWN, ETIMEDOUT};
// This catches a row added without its errno, but not two errnos in the wrong order.
static_assert(sizeof(reason_errnos) / sizeof(reason_errnos[0]) ==
		sizeof(reason_cases) / sizeof(reason_cases[0]),
	"one errno a row");

TEST(status_words, a_failed_search_gives_the_errno_of_its_cause)
{
	for (size_t i = 0; i < sizeof(reason_errnos) / sizeof(reason_errnos[0]); i++)
		EXPECT_EQ(search_failure_errno(outcome_of(reason_cases[i])), reason_errnos[i])
			<< reason_cases[i].name;
	// These two outcomes are built by hand, without outcome_of, so the failure kind is set
	// directly. EHOSTUNREACH comes through as itself.
	search_outcome no_route;
	no_route.status = B_HOST_EHOSTUNREACH;
	no_route.failure = search_failure::unreachable;
	EXPECT_EQ(search_failure_errno(no_route), EHOSTUNREACH);
	// Here the errno changes on the way: B_HOST_ENOBUFS is given to the caller as ENOSPC.
	search_outcome full;
	full.status = B_HOST_ENOBUFS;
	full.failure = search_failure::status;
	EXPECT_EQ(search_failure_errno(full), ENOSPC);
}

}  // namespace
