// Byte-level text helpers: escaping, percent coding, UTF-8 checks.
#include "text/text_util.h"

#include <algorithm>
#include <utility>

namespace {

// Escapes text for HTML, form values and hrefs, decodes percent escapes, and checks, repairs and
// cuts UTF-8. Small byte tests decide which bytes may pass, and the append functions copy the
// passing runs and replace the rest. The UTF-8 scans step by what valid_utf8_length returns, so a
// caller that gets 0 must stop or move on by itself.
const char HEX_DIGITS[] = "0123456789ABCDEF";

bool is_unreserved(unsigned char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
		c == '-' || c == '_' || c == '.' || c == '~';
}

// The byte must be unsigned: a negative char would shift to an index before the table. 0xE9 gives
// "%E9".
void append_percent_escape(std::string &out, unsigned char c)
{
	out += '%';
	out += HEX_DIGITS[c >> 4];
	out += HEX_DIGITS[c & 0x0f];
}

int hex_value(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

bool is_markup_char(char c)
{
	return c == '&' || c == '<' || c == '>' || c == '"' || c == '\'';
}

// C0 controls other than tab and newline: no page may show them (a NUL
// ends a title for many a reader, ESC starts a terminal's sequence).
bool is_blanked_control(char c)
{
	// Without the cast, bytes from 0x80 up could be negative and pass as controls, which would
	// blank UTF-8 text.
	return static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n';
}

bool is_unsafe_in_href(unsigned char c)
{
	switch (c) {
	case '"':
	case '<':
	case '>':
	case '\\':
	case '^':
	case '`':
	case '{':
	case '|':
	case '}': return true;
	// Covers the space, DEL and every byte of a multibyte character, so C3 A9 becomes "%C3%A9".
	default: return c <= 0x20 || c >= 0x7f;
	}
}

bool is_space(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

// `text` must not view `out`, whose storage may move as it grows.
void append_html_escaped(std::string &out, std::string_view text)
{
	// Runs of bytes that need no escape are copied whole: most of any text.
	for (size_t at = 0; at < text.size();) {
		size_t plain = at;
		while (plain < text.size() && !is_markup_char(text[plain]) &&
			!is_blanked_control(text[plain]))
			++plain;
		out.append(text.data() + at, plain - at);
		if (plain == text.size())
			return;
		switch (text[plain]) {
		case '&': out += "&amp;"; break;
		case '<': out += "&lt;"; break;
		case '>': out += "&gt;"; break;
		case '"': out += "&quot;"; break;
		case '\'': out += "&#39;"; break;
		default: out += ' ';  // a control
		}
		at = plain + 1;
	}
}

std::string html_escape(std::string_view text)
{
	std::string out;
	out.reserve(text.size());
	append_html_escaped(out, text);
	return out;
}

// A literal "+" becomes "%2B", so percent_decode with `plus_is_space` restores the input: "a b+c"
// gives "a+b%2Bc".
std::string form_encode(std::string_view text)
{
	std::string out;
	for (unsigned char c : text) {
		if (is_unreserved(c))
			out += static_cast<char>(c);
		else if (c == ' ')
			out += '+';
		else
			append_percent_escape(out, c);
	}
	return out;
}

void append_href_safe_url(std::string &out, std::string_view url)
{
	// Runs of bytes that need no escape are copied whole: most URLs are one.
	for (size_t at = 0; at < url.size();) {
		size_t safe = at;
		while (safe < url.size() &&
			!is_unsafe_in_href(static_cast<unsigned char>(url[safe])))
			++safe;
		out.append(url.data() + at, safe - at);
		if (safe == url.size())
			return;
		append_percent_escape(out, static_cast<unsigned char>(url[safe]));
		at = safe + 1;
	}
}

std::string href_safe_url(std::string_view url)
{
	std::string out;
	append_href_safe_url(out, url);
	return out;
}

// On failure `out` keeps what was decoded before the bad escape. Decoded bytes are not scanned
// again, so "%2541" gives "%41", and they may be NUL or invalid UTF-8.
bool percent_decode(std::string_view in, bool plus_is_space, std::string &out)
{
	out.clear();
	for (size_t i = 0; i < in.size(); ++i) {
		char c = in[i];
		if (c == '+' && plus_is_space) {
			out += ' ';
		} else if (c == '%') {
			// Both digits must lie inside the input: "%4" has i + 2 = 2 and size 2, so it fails.
			if (i + 2 >= in.size())
				return false;
			int high = hex_value(in[i + 1]);
			int low = hex_value(in[i + 2]);
			if (high < 0 || low < 0)
				return false;
			out += static_cast<char>(high * 16 + low);
			i += 2;
		} else {
			out += c;
		}
	}
	return true;
}

size_t utf8_sequence_length(unsigned char lead)
{
	if (lead >= 0xf0 && lead <= 0xf4)
		return 4;
	// Leads from 0xF5 up also land here and count as 1, as no well-formed sequence starts with
	// them.
	if (lead >= 0xe0)
		return lead <= 0xef ? 3 : 1;
	if (lead >= 0xc2)
		return 2;
	return 1;
}

// `at` must be below text.size(), since the lead byte is read unchecked.
size_t valid_utf8_length(std::string_view text, size_t at)
{
	unsigned char lead = static_cast<unsigned char>(text[at]);
	if (lead < 0x80)
		return 1;
	size_t length = utf8_sequence_length(lead);
	// ASCII has already returned, so a length of 1 here means a stray or impossible lead.
	if (length == 1 || at + length > text.size())
		return 0;
	unsigned char second = static_cast<unsigned char>(text[at + 1]);
	// These four leads narrow the second byte: E0 and F0 bar overlong forms, ED bars surrogates
	// (ED A0 80 would be U+D800), and F4 bars values past U+10FFFF.
	if ((lead == 0xe0 && second < 0xa0) || (lead == 0xed && second > 0x9f) ||
		(lead == 0xf0 && second < 0x90) || (lead == 0xf4 && second > 0x8f))
		return 0;
	for (size_t k = 1; k < length; ++k)
		if ((static_cast<unsigned char>(text[at + k]) & 0xc0) != 0x80)
			return 0;
	return length;
}

bool is_valid_utf8(std::string_view text)
{
	for (size_t i = 0; i < text.size();) {
		size_t length = valid_utf8_length(text, i);
		if (length == 0)
			return false;
		i += length;
	}
	return true;
}

void make_valid_utf8(std::string &text)
{
	if (is_valid_utf8(text))
		return;
	std::string out;
	out.reserve(text.size());
	for (size_t i = 0; i < text.size();) {
		size_t length = valid_utf8_length(text, i);
		if (length == 0) {
			out += UTF8_REPLACEMENT_CHARACTER;
			// Moves one byte only, as the next may begin a good sequence: E2 82 41 gives two
			// replacements, then "A".
			++i;
		} else {
			out.append(text, i, length);
			i += length;
		}
	}
	text = std::move(out);
}

void blank_control_characters(std::string &text)
{
	std::replace_if(text.begin(), text.end(), is_blanked_control, ' ');
}

std::string_view utf8_prefix(std::string_view text, size_t max_bytes)
{
	if (text.size() <= max_bytes)
		return text;
	size_t end = max_bytes;
	// text[end] is the first byte left out; if it continues a character, the cut backs up to that
	// character's lead. C3 A9 cut at 1 gives an empty prefix.
	while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80)
		--end;
	return text.substr(0, end);
}

std::string squeeze_spaces(std::string_view text)
{
	std::string out;
	bool pending_space = false;
	for (char c : text) {
		if (is_space(c)) {
			// A space is only noted here and written before the next visible byte, so leading and
			// trailing runs vanish: "  a  b " gives "a b".
			pending_space = !out.empty();
			continue;
		}
		if (pending_space)
			out += ' ';
		pending_space = false;
		out += c;
	}
	return out;
}

std::string lower_first(std::string text)
{
	// Only the second byte is checked for a capital, so "A file" becomes "a file", while a lone
	// "A" stays.
	bool sentence = text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' &&
		!(text[1] >= 'A' && text[1] <= 'Z');
	if (sentence)
		text[0] = (char)(text[0] - 'A' + 'a');
	return text;
}
