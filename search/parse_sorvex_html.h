// Scanner of the search service's HTML results page: checks that a body is a
// results page and turns its hit entries, in page order, into search_result
// records chained through their first field.
#pragma once

#include "host/types.h"

#define SEARCH_TITLE_SIZE 70
#define SEARCH_URL_SIZE 1024
#define SEARCH_EXCERPT_SIZE 256

struct search_result {
	struct search_result *next;
	int32 order;
	char title[SEARCH_TITLE_SIZE];
	char url[SEARCH_URL_SIZE];
	char excerpt[SEARCH_EXCERPT_SIZE];
	char cache_url[SEARCH_URL_SIZE];
	char similar_url[SEARCH_URL_SIZE];
};

// Returns the number of hits with *results set to the first (null for none), or
// a negative status with *results untouched and nothing allocated. Excerpts
// stay empty.
int32 sorvex_parse_results(const char *html, int32 length, struct search_result **results);
// The same scan; with excerpts, each hit's excerpt also holds its text between
// the title's link and the hit's URL line, without tags, its references
// decoded as a title's are, cut on a character boundary to fit the field.
int32 sorvex_scan_results(const char *html, int32 length, bool excerpts,
	struct search_result **results);
