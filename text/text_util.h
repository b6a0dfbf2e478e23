// Byte-level text helpers for the front ends and the search service: HTML
// escaping, percent encoding and strict decoding, UTF-8 checks. All work on
// UTF-8 byte strings and keep no state.
#pragma once

#include <string>
#include <string_view>

// Escapes & < > " ' so the text can stand in element content or a quoted
// attribute value, and makes each C0 control other than tab and newline a
// space (byte for byte, so lengths measured before still hold).
std::string html_escape(std::string_view text);
// The same, added to the end of `out`.
void append_html_escaped(std::string &out, std::string_view text);

// Percent-encodes every byte outside the RFC 3986 unreserved set, a space
// as "+": a query parameter value.
std::string form_encode(std::string_view text);

// Makes a URL safe to stand between the quotes of an href: percent-encodes
// controls, spaces, bytes above 0x7F and " < > \ ^ ` { | }, so it can never
// hold the two characters that end a link in the page. Everything else,
// "&" and "%" included, stays as given.
std::string href_safe_url(std::string_view url);
// The same, added to the end of `out`.
void append_href_safe_url(std::string &out, std::string_view url);

// Decodes %XX escapes (and "+" as a space when `plus_is_space`); false when
// an escape is cut short or not hexadecimal.
bool percent_decode(std::string_view in, bool plus_is_space, std::string &out);

// U+FFFD, which stands for bytes that decode to no character.
const char UTF8_REPLACEMENT_CHARACTER[] = "\xef\xbf\xbd";

bool is_valid_utf8(std::string_view text);

// The length of the well-formed UTF-8 sequence at text[at], 0 when there is
// none: a stray byte, a cut-off sequence, an overlong form, a surrogate or a
// code point past U+10FFFF.
size_t valid_utf8_length(std::string_view text, size_t at);

// Replaces each byte of `text` that begins no well-formed UTF-8 sequence
// with U+FFFD.
void make_valid_utf8(std::string &text);

// Makes each C0 control other than tab and newline a space.
void blank_control_characters(std::string &text);

// The longest prefix of at most `max_bytes` bytes that does not split a
// UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, size_t max_bytes);

// Byte length of the UTF-8 sequence that starts with `lead` (1 for stray
// continuation bytes, so a scan always moves on).
size_t utf8_sequence_length(unsigned char lead);

// A sentence made a clause to follow a colon: its first letter in lower case,
// unless its first word is a name in capitals ("MOUNTPOINT is required").
std::string lower_first(std::string text);

// Collapses every run of white space to one space and trims both ends.
std::string squeeze_spaces(std::string_view text);
