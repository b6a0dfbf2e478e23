// The search service's judging of request heads on any bytes, as they might
// arrive in parts: a verdict, once reached, is the one every longer prefix
// of the same bytes gets (the screen may answer as soon as it has one), a
// refusal is one of the statuses the screen sends, and a whole head holds
// a blank line within the bound.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "request_head.h"

namespace {

const size_t PREFIXES_CHECKED = 64;

// The same verdict; a whole head's request line read the same too (a
// refused one's words are logged as far as they came).
bool same(const searchd::head_reading &a, const searchd::head_reading &b)
{
	bool verdict = a.state == b.state && a.status == b.status && a.reason == b.reason;
	if (a.state != searchd::head_state::whole)
		return verdict;
	return verdict && a.method == b.method && a.target == b.target && a.version == b.version;
}

void check_reading(std::string_view bytes, const searchd::head_reading &reading)
{
	if (reading.state == searchd::head_state::refused) {
		int status = reading.status;
		FUZZ_CHECK(status == 400 || status == 413 || status == 414 || status == 431 ||
			status == 505);
		FUZZ_CHECK(!reading.reason.empty());
	}
	if (reading.state == searchd::head_state::whole) {
		std::string_view within = bytes.substr(0, searchd::REQUEST_HEAD_BYTES_MAX);
		FUZZ_CHECK(within.find("\n\n") != std::string_view::npos ||
			within.find("\n\r\n") != std::string_view::npos);
		FUZZ_CHECK(
			reading.method != "-" && reading.target != "-" && reading.version != "-");
	}
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string_view bytes(reinterpret_cast<const char *>(data), size);
	searchd::head_reading last = searchd::read_request_head(bytes);
	check_reading(bytes, last);
	size_t step = size / PREFIXES_CHECKED + 1;
	for (size_t length = 0; length < size; length += step) {
		searchd::head_reading part = searchd::read_request_head(bytes.substr(0, length));
		check_reading(bytes.substr(0, length), part);
		if (part.state != searchd::head_state::incomplete)
			FUZZ_CHECK(same(part, last));
	}
	return 0;
}
