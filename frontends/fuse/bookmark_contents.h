// What the mount shows as a bookmark file's contents, so that Linux programs
// that read no attributes can open a hit: a small HTML page that sends a
// browser on to the URL, or a freedesktop link entry; or, for a hit that is a
// file of this machine, a symbolic link to that file. The contents are made
// from the bookmark's title and URL whenever they are asked for; the volume's
// own bookmark stays an empty file. Title and URL come from a results page
// anyone may serve, so both are escaped, and only a URL that is plainly a web
// or file address is ever followed.
#pragma once

#include <string>

#include "host/types.h"

enum class bookmark_format {
	automatic,  // "auto": a link to a file of this machine, else as html
	html,  // a page that redirects at once, with the title and the URL as a link
	desktop,  // a Desktop Entry of Type=Link
	none,  // the volume's own empty file
};

// The format named "auto", "html", "desktop" or "none".
bool bookmark_format_named(const std::string &name, bookmark_format *format);
// The names, for help texts and errors.
extern const char bookmark_format_names[];

// True when a browser or file manager may be sent to url: its scheme is http,
// https, ftp or file, and it holds no byte that URLs never carry raw (controls,
// spaces, quotes, angle brackets, backslashes).
bool url_is_followable(const std::string &url);

// The path a file: URL names on this machine (file:///PATH, file://localhost/PATH
// or file:/PATH), percent-decoded; false for any other URL, and for one whose
// path holds a query, a fragment, a broken escape or a NUL.
bool local_file_path(const std::string &url, std::string *path);

// The contents of a bookmark of this title, URL and excerpt (may be empty) in
// format (empty for none).
std::string bookmark_contents(bookmark_format format, const std::string &title,
	const std::string &url, const std::string &excerpt = "");

// What a bookmark's Linux name ends with in format, after the volume's name:
// ".desktop" for desktop entries, by which file managers know link files
// (GIO reads an entry under another name as plain text); else nothing.
const char *bookmark_name_suffix(bookmark_format format);

// Whether node id is a bookmark: its file type is the volume's bookmark type.
bool volume_is_bookmark(int32 volume_id, int64 id);

enum class bookmark_state {
	not_a_bookmark,  // any other node: its own contents stand
	filling,  // the volume has not yet given the bookmark its URL
	ready,
	link,  // shown as a symbolic link to the path in the contents
};

// Reads what node id is through the host: a bookmark (its file type is the
// volume's bookmark type) with its contents made in *contents when ready.
bookmark_state volume_bookmark_contents(int32 volume_id, int64 id, bookmark_format format,
	std::string *contents);
