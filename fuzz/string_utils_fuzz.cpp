// The two text transforms on any byte string (the input up to its first NUL).
// Form-encoding must decode back to the input and use only unreserved
// characters, "+" and upper-case escapes; reference decoding must give what the
// plain reading of the test helpers gives, never longer than the input.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "host/kernel.h"
#include "search/string_utils.h"
#include "helpers/plain_scan.h"

namespace {

const char unreserved[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.!~*'()";
const char upper_hex[] = "0123456789ABCDEF";

int hex_digit(char c, const char *digits)
{
	const char *at = c != '\0' ? std::strchr(digits, c) : nullptr;
	return at != nullptr ? (int)(at - digits) : -1;
}

// Undoes the form-encoding; false on anything the encoder must not write.
bool form_decode(const std::string &encoded, std::string *decoded)
{
	for (size_t at = 0; at < encoded.size(); at++) {
		char c = encoded[at];
		if (c == '+') {
			*decoded += ' ';
		} else if (c == '%') {
			if (at + 2 >= encoded.size())
				return false;
			int high = hex_digit(encoded[at + 1], upper_hex);
			int low = hex_digit(encoded[at + 2], upper_hex);
			if (high < 0 || low < 0)
				return false;
			*decoded += (char)(high * 16 + low);
			at += 2;
		} else if (std::strchr(unreserved, c) != nullptr) {
			*decoded += c;
		} else {
			return false;
		}
	}
	return true;
}

// The transform's result as a string; the heap string is given back.
std::string take(char *result)
{
	FUZZ_CHECK(result != nullptr);
	std::string text(result);
	kfree(result);
	return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	heap_guard heap;
	const std::string text((const char *)data, strnlen((const char *)data, size));

	std::string encoded = take(urlify_string(text.c_str()));
	std::string decoded;
	FUZZ_CHECK(form_decode(encoded, &decoded));
	FUZZ_CHECK(decoded == text);
	FUZZ_CHECK(encoded.size() <= 3 * text.size());

	std::string unentitified = take(unentitify_string(text.c_str()));
	FUZZ_CHECK(unentitified.size() <= text.size());
	// "&#00;" decodes to a NUL, where the decoded string then ends.
	FUZZ_CHECK(unentitified == plain_unentitify(text).c_str());
	return 0;
}
