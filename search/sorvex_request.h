// One web search for one search folder: connect to the configured server, fetch
// the results page for the words, keep a copy of it in the dump file, parse it
// and hand every hit to the folder as a bookmark. Runs on the opening thread.
#pragma once

#include "host/kernel.h"

struct fs_vol;
struct fs_node;
struct http_cnx;
struct search_result;

struct sorvex_request {
	struct fs_vol *volume;
	struct fs_node *folder;
	char *query;  // owned copy of the words
	struct http_cnx *cnx;  // owned while set
	struct search_result *results;  // parsed hits not yet handed over
};

#define SORVEX_DUMP_FILE "/tmp/sorvex.html"

int32 sorvex_request_init(void);
int32 sorvex_request_uninit(void);
int32 sorvex_request_open(const char *query, struct fs_vol *volume, struct fs_node *folder,
	struct sorvex_request **request);
int32 sorvex_request_process(struct sorvex_request *request);
// The first part of processing: the page fetched and parsed, its hits left in
// results in page order and the connection closed; or the failing step's
// status, with nothing kept.
int32 sorvex_request_fetch(struct sorvex_request *request);
// The second part: the hits in results made bookmarks of the request's folder;
// returns how many were made.
int32 sorvex_request_hand_over(struct sorvex_request *request);
int32 sorvex_request_process_async(struct sorvex_request *request);
int32 sorvex_request_close(struct sorvex_request *request);
int32 sorvex_request_free(struct sorvex_request *request);
