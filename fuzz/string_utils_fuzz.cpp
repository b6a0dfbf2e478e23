// The two text transforms on any byte string (the input up to its first NUL).
// Form-encoding must decode back to the input and use only unreserved
// characters, "+" and upper-case escapes; reference decoding must give what the
// plain reading below gives, never longer than the input.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "host/kernel.h"
#include "search/string_utils.h"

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

struct named_reference {
	const char *name;
	const char *bytes;
};

const named_reference names[] = {{"lt", "<"}, {"gt", ">"}, {"amp", "&"}, {"nbsp", " "},
	{"quot", "\""}, {"raquo", "\xc2\xbb"}, {"ccedil", "\xc3\xa7"}, {"agrave", "\xc3\xa0"},
	{"egrave", "\xc3\xa8"}, {"eacute", "\xc3\xa9"}, {"acirc", "\xc3\xa2"},
	{"ecirc", "\xc3\xaa"}, {"icirc", "\xc3\xae"}, {"ocirc", "\xc3\xb4"}, {"ucirc", "\xc3\xbb"},
	{"copy", "\xc2\xa9"}, {"trade", "\xe2\x84\xa2"}};

bool decimal(char c)
{
	return c >= '0' && c <= '9';
}

// The reference at text[at] ("&..."), decoded into *out; its length, or 0.
size_t plain_reference(const std::string &text, size_t at, std::string *out)
{
	std::string rest = text.substr(at);
	rest.resize(rest.size() + 6, '\0');  // room to look ahead past the end
	const char *r = rest.c_str();
	if (r[1] == '#' && decimal(r[2]) && decimal(r[3]) && r[4] == ';') {
		*out += (char)((r[2] - '0') * 10 + (r[3] - '0'));
		return 5;
	}
	if (r[1] == '#' && decimal(r[2]) && decimal(r[3]) && decimal(r[4]) && r[5] == ';') {
		*out += (char)(((r[2] - '0') * 100 + (r[3] - '0') * 10 + (r[4] - '0')) % 256);
		return 6;
	}
	const char *lower_hex = "0123456789abcdef";
	int high = hex_digit((char)std::tolower((unsigned char)r[3]), lower_hex);
	int low = hex_digit((char)std::tolower((unsigned char)r[4]), lower_hex);
	if (r[1] == '#' && r[2] == 'x' && high >= 0 && low >= 0 && r[5] == ';') {
		*out += (char)(high * 16 + low);
		return 6;
	}
	std::string window = text.substr(at + 1, 19);
	size_t semicolon = window.find(';');
	if (semicolon == std::string::npos)
		return 0;
	for (const named_reference &n : names) {
		if (window.substr(0, semicolon) == n.name) {
			*out += n.bytes;
			return semicolon + 2;
		}
	}
	return 0;
}

std::string plain_unentitify(const std::string &text)
{
	std::string out;
	for (size_t at = 0; at < text.size();) {
		size_t span = text[at] == '&' ? plain_reference(text, at, &out) : 0;
		if (span == 0)
			out += text[at++];
		else
			at += span;
	}
	return out;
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
