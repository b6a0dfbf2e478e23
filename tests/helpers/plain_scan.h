// The results-page scan written the plain way, every search a strstr from the
// cursor, every number a 32-bit long as the host reads it and every title
// decoded reference by reference, every excerpt stripped of its tags and
// decoded whole before it is cut: slow, but easy to check by eye, so the
// scanner and the title decoding can be held against it on any text (unit
// tests on random texts, the fuzz targets on whatever the fuzzer makes).
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "host/types.h"

struct scanned_hit {
	int32 order;
	std::string title;
	std::string url;
	std::string cache_url = "";
	std::string similar_url = "";
	std::string excerpt = "";
	// The link fields byte by byte, as a record zero-filled when made holds
	// them after every link written into them: a second, shorter link leaves
	// the end of the first after its terminator. Not compared by ==.
	std::string cache_field = std::string(1024, '\0');
	std::string similar_field = std::string(1024, '\0');

	bool operator==(const scanned_hit &other) const;
};

std::ostream &operator<<(std::ostream &out, const scanned_hit &h);

struct plain_scan {
	int32 status;  // the hit count, or B_BAD_VALUE
	std::vector<scanned_hit> hits;
	std::vector<std::string> log;
};

extern const char plain_sanity_line[];

// The lines of a page that passes the checks, then the "beyond next" lines of
// the hits given by position.
std::vector<std::string> parsed_log(long count, long first, long last,
	std::vector<long> beyond = {});

// Scans the NUL-terminated text, taking excerpts or not.
plain_scan scan_plainly(const char *html, bool excerpts = false);

// Decodes every character reference of text, whole (a decoded NUL stays).
std::string plain_unentitify(const std::string &text);
