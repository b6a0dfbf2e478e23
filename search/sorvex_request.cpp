// One web search for one search folder. The request is made, processed and closed
// by the thread that opens the query; the socket module is acquired for the
// whole add-on at mount and given back at unmount.
#include "search/sorvex_request.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fs/settings.h"
#include "fs/sorvexfs.h"
#include "host/debug_lines.h"
#include "host/posix_status.h"
#include "search/http_cnx.h"
#include "search/parse_sorvex_html.h"
#include "search/string_utils.h"

#define SEARCH_SERVICE_PORT 80
#define TARGET_ROOM 55  // room in the target for everything but the encoded words
#define DUMP_PERMISSIONS 0644

int32 sorvex_request_init(void)
{
	return http_init();
}

int32 sorvex_request_uninit(void)
{
	return http_uninit();
}

int32 sorvex_request_open(const char *query, struct fs_vol *volume, struct fs_node *folder,
	struct sorvex_request **request)
{
	if (request == NULL)
		return B_BAD_VALUE;
	struct sorvex_request *r = (struct sorvex_request *)kcalloc(1, sizeof(*r));
	if (r == NULL)
		return B_NO_MEMORY;
	r->query = duplicate_string(query);
	r->volume = volume;
	r->folder = folder;
	*request = r;
	return B_OK;
}

// Dotted text to an IPv4 address in network order; fewer than four numbers fill
// the last bytes ("10.1.2" is 0.10.1.2). Never fails.
static int32 kinet_aton(const char *text, uint32 *address)
{
	uint32 value = 0;
	const char *p = text;
	for (int part = 0; part < 4; part++) {
		char *after = NULL;
		unsigned long number = strtoul(p, &after, 10);
		value = (value >> 8) | ((uint32)(number & 0xff) << 24);
		*address = value;
		if (*after == '\0')
			break;
		p = after + 1;
	}
	return 0;
}

static uint16 to_network_order(uint16 port)
{
	return (uint16)((port >> 8) | (port << 8));
}

// Keeps the latest page for debugging; the folder is world-writable, so the
// dump never follows a link planted there. Failures do not stop the search.
static void dump_page(const struct http_cnx *cnx)
{
	int32 fd =
		kopen(SORVEX_DUMP_FILE, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, DUMP_PERMISSIONS);
	if (fd < 0)
		return;
	kwrite(fd, cnx->data, (size_t)cnx->data_len);
	kclose(fd);
}

static void drop_connection(struct sorvex_request *request)
{
	http_close(request->cnx);
	http_delete(request->cnx);
	request->cnx = NULL;
}

static int32 count_results(const struct search_result *hit)
{
	int32 count = 0;
	for (; hit != NULL; hit = hit->next)
		count++;
	return count;
}

static struct search_result *reversed(struct search_result *head)
{
	struct search_result *back = NULL;
	while (head != NULL) {
		struct search_result *next = head->next;
		head->next = back;
		back = head;
		head = next;
	}
	return back;
}

// Hands the hits over from the last on the page to the first, so the folder's
// newest-first list comes out in page order; the list is turned round once
// rather than walked to its tail for every hit. The hits not yet handed over
// stay on the request. When the node pool has no room for them all, the hits
// past the room are dropped before any is made, so the best-ranked are kept.
// A hit no bookmark took is freed and counted.
int32 sorvex_request_hand_over(struct sorvex_request *request)
{
	int32 left = count_results(request->results);
	int32 room = FS_POOL_CAPACITY - atomic_get(&request->volume->node_count);
	int32 dropped = 0;
	int32 made = 0;
	request->results = reversed(request->results);
	while (request->results != NULL) {
		struct search_result *hit = request->results;
		request->results = hit->next;
		hit->next = NULL;
		// left - 1 better-ranked hits are still to come.
		bool fits = left-- <= room;
		if (!fits || sorvexfs_push_result_to_query(request, hit) != B_OK) {
			kfree(hit);
			dropped++;
		} else {
			made++;
		}
	}
	if (dropped > 0)
		kdprintf(DEBUG_LINE_HITS_DROPPED "%ld\n", (long)dropped);
	return made;
}

static int32 fetch_and_parse(struct sorvex_request *request, const char *target)
{
	struct http_cnx *cnx = request->cnx;
	int32 status = http_get(cnx, target);
	kdprintf(DEBUG_LINE_FETCH_ERROR "%08lx\n", (unsigned long)(uint32)status);
	if (status < B_OK)
		return status;
	kdprintf("sorvex_request: http_get: HEADERS %d:%s\n", (int)cnx->headers_len, cnx->headers);
	kdprintf("sorvex_request: buffer @ %p, len %ld\n", (void *)cnx->data, (long)cnx->data_len);
	dump_page(cnx);
	status = sorvex_scan_results(cnx->data, cnx->data_len, take_excerpts, &request->results);
	return status < B_OK ? status : B_OK;
}

int32 sorvex_request_process(struct sorvex_request *request)
{
	int32 status = sorvex_request_fetch(request);
	if (status != B_OK)
		return status;
	sorvex_request_hand_over(request);
	return B_OK;
}

int32 sorvex_request_fetch(struct sorvex_request *request)
{
	if (request == NULL)
		return B_BAD_VALUE;
	int32 status = http_create(&request->cnx);
	if (status != B_OK)
		return status;

	struct sockaddr_in_host address;
	memset(&address, 0, sizeof(address));
	address.sin_len = sizeof(address);
	address.sin_family = HOST_AF_INET;
	address.sin_port = to_network_order(SEARCH_SERVICE_PORT);
	kinet_aton(sorvex_server, &address.sin_addr);
	status = http_connect(request->cnx, &address);
	kdprintf("sorvex_request: http_connect: error 0x%08lx\n", (unsigned long)(uint32)status);
	if (status != B_OK) {
		http_delete(request->cnx);
		request->cnx = NULL;
		return status;
	}

	char *words = request->query != NULL ? urlify_string(request->query) : NULL;
	if (words == NULL) {
		drop_connection(request);
		return B_NO_MEMORY;
	}
	size_t target_size = strlen(words) + TARGET_ROOM;
	char *target = (char *)kmalloc(target_size);
	if (target == NULL) {
		kfree(words);
		drop_connection(request);
		return B_NO_MEMORY;
	}
	snprintf(target, target_size, "/search?hl=en&ie=UTF-8&oe=UTF-8&num=%u&q=%s",
		(unsigned)max_results, words);
	kdprintf("sorvex_request: final URL: %s\n", target);

	status = fetch_and_parse(request, target);
	kfree(target);
	kfree(words);
	if (status != B_OK) {
		drop_connection(request);
		return status;
	}
	http_close(request->cnx);
	return B_OK;
}

int32 sorvex_request_process_async(struct sorvex_request *request)
{
	(void)request;
	return ENOSYS;
}

int32 sorvex_request_close(struct sorvex_request *request)
{
	if (request == NULL)
		return B_BAD_VALUE;
	if (request->cnx != NULL)
		drop_connection(request);
	return B_OK;
}

int32 sorvex_request_free(struct sorvex_request *request)
{
	if (request == NULL)
		return B_BAD_VALUE;
	kfree(request->query);
	kfree(request);
	return B_OK;
}
