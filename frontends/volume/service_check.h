// The search service asked once, as a mount starts, whether it answers at all:
// one HTTP/1.0 HEAD request for /, at the address and port the volume's
// searches go to. A mount without its service still mounts (the service may
// start later); the user is told why the first search would fail.
#pragma once

#include <cstdint>
#include <string>

// Empty when an HTTP answer came from address:port within limit_ms; else why
// not, in words ("connection refused", "no answer within 2 s").
std::string service_unanswered(const std::string &address, uint16_t port, int limit_ms);

// The warning for a service that did not answer: where it was asked, why it
// gave no answer, and how to start one there.
std::string service_missing_warning(const std::string &address, uint16_t port,
	const std::string &reason);
