// The head of an HTTP/1 request (request line, header lines, blank line)
// judged as its bytes arrive, before libmicrohttpd reads it: the heads the
// library would drop without a word (a leading space, tabs, a bare method,
// bare CR line ends) or refuse with no access line (too long, another HTTP
// version) are told apart here, so the service answers and logs them itself.
// Only what the library accepts as it stands is called whole.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace searchd {

// The most bytes of a head, blank lines before it included: well inside
// what libmicrohttpd holds in a connection's memory, and room for a query
// of thousands of words, which the router refuses with its own reason.
const size_t REQUEST_HEAD_BYTES_MAX = 24 * 1024;
const unsigned REQUEST_HEADER_FIELDS_MAX = 100;

enum class head_state { incomplete, whole, refused };

struct head_reading {
	head_state state = head_state::incomplete;
	int status = 0;  // when refused: 400, 413, 414, 431 or 505
	std::string reason;  // when refused, for the error page and the debug line
	// The request line's three parts as far as they came, raw, for the
	// access line; "-" for one that never came.
	std::string method = "-";
	std::string target = "-";
	std::string version = "-";
};

// Judges the bytes a connection has sent so far: once it is whole or
// refused, every longer run of the same bytes is judged the same. Anything
// past the end of a whole head (a body, a second request), or past
// REQUEST_HEAD_BYTES_MAX + 1 bytes, is not looked at.
head_reading read_request_head(std::string_view received);

}  // namespace searchd
