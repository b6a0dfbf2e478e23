// Bookmark contents for the mount: the HTML page and the Desktop Entry, the
// escaping each needs, and the test of a URL that may be followed. Text from
// the volume is first made plain UTF-8 without control characters, so that
// neither format can be broken by a byte the page chose.
#include "frontends/fuse/bookmark_contents.h"

#include <cstring>
#include <strings.h>

#include "frontends/volume/volume_query.h"
#include "host/status.h"
#include "text/text_util.h"

namespace {

const char type_attr[] = "BEOS:TYPE";
const char title_attr[] = "META:title";
const char url_attr[] = "META:url";
const char excerpt_attr[] = "SORVEX:excerpt";
const char bookmark_type[] = "application/x-vnd.Be-bookmark";
const char desktop_suffix[] = ".desktop";

const char *const followed_schemes[] = {"http", "https", "ftp", "file"};
// Printable ASCII that still must not stand raw in a followed URL: each ends
// or escapes a quoted value somewhere a URL is written or read.
const char never_in_followed_urls[] = "\"<>\\`";

struct format_name {
	const char *name;
	bookmark_format format;
};

const char file_scheme[] = "file:";
const char local_host[] = "localhost";

const format_name format_names[] = {
	{"auto", bookmark_format::automatic},
	{"html", bookmark_format::html},
	{"desktop", bookmark_format::desktop},
	{"none", bookmark_format::none},
};

bool is_control(unsigned char c)
{
	return c < 0x20 || c == 0x7F;
}

// The text as well-formed UTF-8 with each control character and each byte
// that starts no sequence replaced by U+FFFD.
std::string plain_text(const std::string &bytes)
{
	std::string text;
	for (size_t at = 0; at < bytes.size();) {
		size_t length = valid_utf8_length(bytes, at);
		if (length == 0 || (length == 1 && is_control((unsigned char)bytes[at]))) {
			text += UTF8_REPLACEMENT_CHARACTER;
			at++;
			continue;
		}
		text.append(bytes, at, length);
		at += length;
	}
	return text;
}

// Plain text escaped for element content and double-quoted attribute values.
std::string html_text(const std::string &bytes)
{
	return html_escape(plain_text(bytes));
}

// Plain text as a Desktop Entry string value: backslashes doubled, and a
// leading space kept, which readers would otherwise trim.
std::string desktop_text(const std::string &bytes)
{
	std::string out;
	for (char c : plain_text(bytes)) {
		if (c == '\\')
			out += "\\\\";
		else if (c == ' ' && out.empty())
			out += "\\s";
		else
			out += c;
	}
	return out;
}

std::string html_page(const std::string &title, const std::string &url, const std::string &excerpt)
{
	bool follow = url_is_followable(url);
	std::string shown_url = html_text(url);
	std::string page = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
			   // Nothing in the page may run, whatever it came to hold.
			   "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src "
			   "'none'\">\n";
	if (follow)
		page += "<meta http-equiv=\"refresh\" content=\"0; url=" + shown_url + "\">\n";
	page += "<title>" + html_text(title) + "</title>\n</head>\n<body>\n<h1>" +
		html_text(title) + "</h1>\n";
	if (!excerpt.empty())
		page += "<p>" + html_text(excerpt) + "</p>\n";
	if (follow)
		page += "<p><a href=\"" + shown_url + "\">" + shown_url + "</a></p>\n";
	else
		page += "<p>" + shown_url + "</p>\n";
	return page + "</body>\n</html>\n";
}

// A URL that is not followed stays readable as the entry's comment.
std::string desktop_entry(const std::string &title, const std::string &url)
{
	bool follow = url_is_followable(url);
	std::string entry = "[Desktop Entry]\nType=Link\nName=" + desktop_text(title) + "\n";
	entry += "URL=" + (follow ? desktop_text(url) : std::string()) + "\n";
	if (!follow)
		entry += "Comment=" + desktop_text(url) + "\n";
	return entry;
}

int32 read_string(int32 volume_id, int64 id, const char *name, std::string *value)
{
	uint32 type = 0;
	return volume_read_attr_value(volume_id, id, name, &type, value);
}

}  // namespace

const char bookmark_format_names[] = "auto, html, desktop or none";

bool bookmark_format_named(const std::string &name, bookmark_format *format)
{
	for (const format_name &row : format_names) {
		if (name == row.name) {
			*format = row.format;
			return true;
		}
	}
	return false;
}

bool url_is_followable(const std::string &url)
{
	for (char c : url) {
		unsigned char byte = (unsigned char)c;
		if (byte <= ' ' || byte >= 0x7F ||
			std::strchr(never_in_followed_urls, c) != nullptr)
			return false;
	}
	size_t colon = url.find(':');
	if (colon == std::string::npos)
		return false;
	std::string scheme = url.substr(0, colon);
	for (char &c : scheme)
		c = (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
	for (const char *followed : followed_schemes)
		if (scheme == followed)
			return true;
	return false;
}

bool local_file_path(const std::string &url, std::string *path)
{
	const size_t scheme_length = sizeof(file_scheme) - 1;
	if (url.size() < scheme_length || strncasecmp(url.c_str(), file_scheme, scheme_length) != 0)
		return false;
	std::string rest = url.substr(scheme_length);
	if (rest.compare(0, 2, "//") == 0) {
		size_t slash = rest.find('/', 2);
		if (slash == std::string::npos)
			return false;
		std::string host = rest.substr(2, slash - 2);
		if (!host.empty() && strcasecmp(host.c_str(), local_host) != 0)
			return false;
		rest.erase(0, slash);
	}
	if (rest.empty() || rest[0] != '/' || rest.find_first_of("?#") != std::string::npos)
		return false;
	std::string decoded;
	if (!percent_decode(rest, false, decoded) || decoded.find('\0') != std::string::npos)
		return false;
	*path = decoded;
	return true;
}

std::string bookmark_contents(bookmark_format format, const std::string &title,
	const std::string &url, const std::string &excerpt)
{
	switch (format) {
	case bookmark_format::automatic:
	case bookmark_format::html: return html_page(title, url, excerpt);
	case bookmark_format::desktop: return desktop_entry(title, url);
	case bookmark_format::none: break;
	}
	return "";
}

const char *bookmark_name_suffix(bookmark_format format)
{
	return format == bookmark_format::desktop ? desktop_suffix : "";
}

bool volume_is_bookmark(int32 volume_id, int64 id)
{
	std::string type;
	return read_string(volume_id, id, type_attr, &type) == B_OK && type == bookmark_type;
}

bookmark_state volume_bookmark_contents(int32 volume_id, int64 id, bookmark_format format,
	std::string *contents)
{
	std::string title, url;
	if (format == bookmark_format::none || !volume_is_bookmark(volume_id, id))
		return bookmark_state::not_a_bookmark;
	// The volume gives a new bookmark its title and URL together, under its lock.
	if (read_string(volume_id, id, url_attr, &url) != B_OK ||
		read_string(volume_id, id, title_attr, &title) != B_OK)
		return bookmark_state::filling;
	if (format == bookmark_format::automatic && local_file_path(url, contents))
		return bookmark_state::link;
	std::string excerpt;  // absent without the excerpts setting or a text on the page
	read_string(volume_id, id, excerpt_attr, &excerpt);
	*contents = bookmark_contents(format, title, url, excerpt);
	return bookmark_state::ready;
}
