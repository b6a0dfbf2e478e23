// The plain results-page scan: the scanner's steps one by one, each search
// started again from the cursor with strstr, and the plain reading of
// character references that its titles go through.
#include "helpers/plain_scan.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "host/status.h"

namespace {

const char hit_start[] = "<p class=g><a class=l href=\"";
const char link_start[] = " <a class=fl href=\"";
const size_t url_max = 1023;
const size_t title_raw_max = 279;
const size_t title_max = 69;
const size_t excerpt_max = 255;

std::string cut(const char *start, const char *end, size_t max)
{
	return std::string(start, std::min((size_t)(end - start), max));
}

// Writes text and its terminator at the start of a field image.
void write_field(std::string &field, const std::string &text)
{
	// As many bytes are replaced as are written, so the field keeps its 1024 bytes; an address of
	// url_max (1023) bytes and its terminator fill it exactly.
	field.replace(0, text.size() + 1, text + '\0');
}

void remove_all(std::string &text, const std::string &tag)
{
	// Each search starts from the beginning again, so a tag formed by an erase goes too: "<<b>b>"
	// becomes "<b>" and then nothing.
	for (size_t at; (at = text.find(tag)) != std::string::npos;)
		text.erase(at, tag.size());
}

// strtol as the host's 32-bit long gives it: saturated at the 32-bit bounds.
int32 host_strtol(const char *text, char **end)
{
	long value = std::strtol(text, end, 10);
	return (int32)std::clamp(value, (long)INT32_MIN, (long)INT32_MAX);
}

// Differences of two 32-bit longs wrap as they do on the host.
long host_wrap(int64_t value)
{
	// For example, last 2147483647 and first 0 give a count of 2147483648, which wraps to
	// -2147483648.
	return (long)(int32)(uint32)value;
}

struct named_reference {
	const char *name;
	const char *bytes;
};

// Named references yield UTF-8 sequences, while numeric ones yield a single byte: "&eacute;" gives
// C3 A9 but "&#233;" gives just E9.
const named_reference names[] = {{"lt", "<"}, {"gt", ">"}, {"amp", "&"}, {"nbsp", " "},
	{"quot", "\""}, {"raquo", "\xc2\xbb"}, {"ccedil", "\xc3\xa7"}, {"agrave", "\xc3\xa0"},
	{"egrave", "\xc3\xa8"}, {"eacute", "\xc3\xa9"}, {"acirc", "\xc3\xa2"},
	{"ecirc", "\xc3\xaa"}, {"icirc", "\xc3\xae"}, {"ocirc", "\xc3\xb4"}, {"ucirc", "\xc3\xbb"},
	{"copy", "\xc2\xa9"}, {"trade", "\xe2\x84\xa2"}};

bool decimal(char c)
{
	return c >= '0' && c <= '9';
}

int hex_value(char c)
{
	const char *lower_hex = "0123456789abcdef";
	char lower = (char)std::tolower((unsigned char)c);
	// strchr also matches the terminator of lower_hex, so without this test a NUL would count as a
	// digit of value 16.
	const char *at = lower != '\0' ? std::strchr(lower_hex, lower) : nullptr;
	return at != nullptr ? (int)(at - lower_hex) : -1;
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
	// Three digits are reduced to one byte: "&#300;" gives 300 % 256 = 44, a comma.
	if (r[1] == '#' && decimal(r[2]) && decimal(r[3]) && decimal(r[4]) && r[5] == ';') {
		*out += (char)(((r[2] - '0') * 100 + (r[3] - '0') * 10 + (r[4] - '0')) % 256);
		return 6;
	}
	int high = hex_value(r[3]);
	int low = hex_value(r[4]);
	if (r[1] == '#' && r[2] == 'x' && high >= 0 && low >= 0 && r[5] == ';') {
		*out += (char)(high * 16 + low);
		return 6;
	}
	// The semicolon must be among the 19 characters after the ampersand, otherwise the text is not
	// taken as a reference.
	std::string window = text.substr(at + 1, 19);
	size_t semicolon = window.find(';');
	if (semicolon == std::string::npos)
		return 0;
	for (const named_reference &n : names) {
		if (window.substr(0, semicolon) == n.name) {
			*out += n.bytes;
			// The index counts from after the ampersand, so 2 covers the ampersand and the
			// semicolon: "&lt;" has its semicolon at 2 and spans 4.
			return semicolon + 2;
		}
	}
	return 0;
}

// The text without its tags: each from its "<" to the next ">", or to the end.
std::string without_tags(std::string text)
{
	for (size_t open; (open = text.find('<')) != std::string::npos;) {
		size_t close = text.find('>', open);
		text.erase(open, close == std::string::npos ? std::string::npos : close - open + 1);
	}
	return text;
}

// The first excerpt_max bytes at most, less the start of a character the cut
// splits (up to three bytes that continue a UTF-8 character).
std::string cut_on_character(const std::string &text)
{
	if (text.size() <= excerpt_max)
		return text;
	size_t fit = excerpt_max;
	for (int back = 0; back < 3 && fit > 0 && ((unsigned char)text[fit] & 0xc0) == 0x80; back++)
		fit--;
	return text.substr(0, fit);
}

// The hit's text from the title's end to its URL line, if that stands before
// the next hit.
std::string plain_excerpt(const char *title_end, const char *next_hit)
{
	const char *line = strstr(title_end, "<span class=a>");
	if (line == nullptr || (next_hit != nullptr && line > next_hit))
		return "";
	std::string text = without_tags(std::string(title_end, line));
	// The decoded excerpt ends at a decoded NUL, as a title does.
	return cut_on_character(std::string(plain_unentitify(text).c_str()));
}

void plain_links(const char *&cursor, const char *next_hit, scanned_hit &h, long position,
	bool &lost, std::vector<std::string> &log)
{
	// There are two tries because a hit can carry two links. If its first try already meets a link
	// beyond the next hit, the second starts at next_hit, meets the same link and logs the line
	// again.
	for (int search = 0; search < 2; search++) {
		const char *marker = strstr(cursor, link_start);
		if (marker == nullptr)
			continue;
		if (next_hit != nullptr && marker > next_hit) {
			log.push_back("sorvexfs: parse_html: [" + std::to_string(position) +
				"] cache/sim beyond next\n");
			cursor = next_hit;
			continue;
		}
		const char *url = marker + strlen(link_start);
		const char *url_end = strstr(url, "\">");
		if (url_end == nullptr) {
			// The cursor stays put and the links found so far remain in h; the caller still stores
			// this hit before it stops.
			lost = true;
			return;
		}
		cursor = url_end + 2;
		// The text after the tag decides which field is filled, so the links may come in either
		// order. A link with another label uses up a try and stores nothing.
		if (strncmp(cursor, "Cached", 6) == 0) {
			h.cache_url = cut(url, url_end, url_max);
			write_field(h.cache_field, h.cache_url);
		} else if (strncmp(cursor, "Similar", 7) == 0) {
			h.similar_url = cut(url, url_end, url_max);
			write_field(h.similar_field, h.similar_url);
		}
	}
}

}  // namespace

const char plain_sanity_line[] = "sorvexfs: parse_html: sanity check...\n";

bool scanned_hit::operator==(const scanned_hit &other) const
{
	return order == other.order && title == other.title && url == other.url &&
		cache_url == other.cache_url && similar_url == other.similar_url &&
		excerpt == other.excerpt;
}

std::ostream &operator<<(std::ostream &out, const scanned_hit &h)
{
	return out << "{" << h.order << ", \"" << h.title << "\", " << h.url << ", cache "
		   << h.cache_url << ", similar " << h.similar_url << ", excerpt \"" << h.excerpt
		   << "\"}";
}

std::vector<std::string> parsed_log(long count, long first, long last, std::vector<long> beyond)
{
	std::vector<std::string> lines = {plain_sanity_line,
		"sorvexfs: parse_html: getting " + std::to_string(count) + " results (" +
			std::to_string(first) + " to " + std::to_string(last) + ")\n",
		"sorvexfs: parse_html: parsing...\n"};
	// One line is added per element, so a hit that logs twice must have its position listed twice.
	for (long position : beyond)
		lines.push_back("sorvexfs: parse_html: [" + std::to_string(position) +
			"] cache/sim beyond next\n");
	return lines;
}

std::string plain_unentitify(const std::string &text)
{
	std::string out;
	for (size_t at = 0; at < text.size();) {
		// An ampersand that starts no known reference is copied as it is. Decoded bytes are not
		// read again, so "&amp;lt;" gives "&lt;" and not "<".
		size_t span = text[at] == '&' ? plain_reference(text, at, &out) : 0;
		if (span == 0)
			out += text[at++];
		else
			at += span;
	}
	return out;
}

plain_scan scan_plainly(const char *html, bool excerpts)
{
	plain_scan out{B_BAD_VALUE, {}, {plain_sanity_line}};
	const char *first_at = strstr(html, ">Results <b>");
	const char *last_at = strstr(html, "</b> - <b>");
	if (strncmp(html, "<html><head>", 12) != 0 || strstr(html, "Sorvex") == nullptr ||
		strstr(html, "</head><body") == nullptr || first_at == nullptr ||
		last_at == nullptr)
		return out;
	int32 first = host_strtol(first_at + 12, nullptr);
	char *after_last;
	int32 last = host_strtol(last_at + 10, &after_last);
	out.log = parsed_log(host_wrap((int64_t)last - first + 1), first, last);
	const char *cursor = after_last;
	const char *next_hit = nullptr;
	bool lost = false;
	for (;;) {
		scanned_hit h{(int32)host_wrap((int64_t)first + (int64_t)out.hits.size()), "", ""};
		const char *start = next_hit != nullptr ? next_hit : strstr(cursor, hit_start);
		if (lost || start == nullptr)
			break;
		cursor = start + strlen(hit_start);
		next_hit = strstr(cursor, hit_start);
		const char *url_end = strstr(cursor, "\">");
		if (url_end == nullptr)
			break;
		h.url = cut(cursor, url_end, url_max);
		cursor = url_end + 2;
		const char *title_end = strstr(cursor, "</a>");
		if (title_end == nullptr)
			break;
		std::string raw = cut(cursor, title_end, title_raw_max);
		cursor = title_end + 4;
		remove_all(raw, "<b>");
		remove_all(raw, "</b>");
		// The decoded title ends at a decoded NUL.
		h.title = std::string(plain_unentitify(raw).c_str()).substr(0, title_max);
		if (excerpts)
			h.excerpt = plain_excerpt(cursor, next_hit);
		plain_links(cursor, next_hit, h, (long)out.hits.size(), lost, out.log);
		out.hits.push_back(h);
	}
	out.status = (int32)out.hits.size();
	return out;
}
