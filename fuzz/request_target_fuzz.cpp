// The search service's reading of request targets on any bytes: each is
// either refused with 400 or read whole, and what is read holds to the
// rules (numbers in their range, words squeezed UTF-8). A name and value
// encoded as a form encodes them read back as they were.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "request_target.h"
#include "text/text_util.h"

namespace {

void check_read(const std::string &target)
{
	try {
		searchd::request_target read(target);
		try {
			unsigned long num = read.number("num", 1, 1000, 10);
			FUZZ_CHECK(num >= 1 && num <= 1000);
		} catch (const searchd::refusal &refused) {
			FUZZ_CHECK(refused.status == 400);
		}
		try {
			std::string words = read.words();
			FUZZ_CHECK(is_valid_utf8(words));
			FUZZ_CHECK(squeeze_spaces(words) == words);
		} catch (const searchd::refusal &refused) {
			FUZZ_CHECK(refused.status == 400);
		}
	} catch (const searchd::refusal &refused) {
		FUZZ_CHECK(refused.status == 400);
	}
}

// The bytes up to the first NUL as a name, the rest as its value.
void check_round_trip(const std::string &bytes)
{
	size_t split = bytes.find('\0');
	std::string name = bytes.substr(0, split);
	std::string value = split == std::string::npos ? "" : bytes.substr(split + 1);
	if (name.empty())
		return;
	struct form {
		const char *start;
		const char *path;
	};
	const form forms[] = {{"/search?", "/search"}, {"http://host/search?", "/search"},
		{"HTTPS://host:80?", "/"}};
	for (const form &f : forms) {
		searchd::request_target read(std::string(f.start) + "a=b&" + form_encode(name) +
			"=" + form_encode(value));
		const std::string *found = read.find(name);
		FUZZ_CHECK(found != nullptr);
		FUZZ_CHECK(name == "a" ? *found == "b" : *found == value);
		FUZZ_CHECK(read.path() == f.path);
	}
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string bytes(reinterpret_cast<const char *>(data), size);
	check_read(bytes);
	check_round_trip(bytes);
	return 0;
}
