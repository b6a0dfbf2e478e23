// Quoting of control characters for the terminal (rule in printed_text.h).
#include "text/printed_text.h"

#include <cstdio>

#include "text/text_util.h"

namespace {

// The length of the character at text[i] when it may go to the terminal as it
// is, else 0: a control character (C0, DEL or C1, which UTF-8 writes as C2 80
// to C2 9F), or a byte that starts no UTF-8 character.
size_t printable_length(const std::string &text, size_t i)
{
	unsigned char lead = (unsigned char)text[i];
	if (lead < 0x20 || lead == 0x7f)
		return 0;
	size_t length = valid_utf8_length(text, i);
	bool c1_control = length == 2 && lead == 0xc2 && (unsigned char)text[i + 1] <= 0x9f;
	return c1_control ? 0 : length;
}

std::string c_escape(unsigned char c)
{
	const char *named = "\a\b\t\n\v\f\r";
	const char *letters = "abtnvfr";
	for (int k = 0; named[k] != '\0'; k++)
		if (c == (unsigned char)named[k])
			return std::string("\\") + letters[k];
	char octal[5];
	std::snprintf(octal, sizeof(octal), "\\%03o", c);
	return octal;
}

}  // namespace

std::string printable_text(const std::string &text)
{
	bool plain = text.empty() || text[0] != '\'';
	for (size_t i = 0, length; plain && i < text.size(); i += length)
		plain = (length = printable_length(text, i)) != 0;
	if (plain)
		return text;
	std::string quoted = "'";
	bool in_escapes = false;
	for (size_t i = 0; i < text.size();) {
		size_t length = printable_length(text, i);
		if (length == 0 && !in_escapes)
			quoted += "'$'";
		else if (length != 0 && in_escapes)
			quoted += "''";
		in_escapes = length == 0;
		if (length == 0) {
			quoted += c_escape((unsigned char)text[i++]);
		} else if (text[i] == '\'') {
			quoted += "'\\''";
			i++;
		} else {
			quoted.append(text, i, length);
			i += length;
		}
	}
	quoted += "'";
	return quoted;
}
