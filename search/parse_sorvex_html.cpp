// Scanner of the search service's results page, keyed on fixed fragments of its
// markup. It reads the text once: every fragment remembers where its last search
// began and what it found, so a later search from inside that stretch is
// answered without reading the text again. Keeps no state between calls and
// touches only the text it is given and the records it makes.
#include "search/parse_sorvex_html.h"

#include <string.h>

#include "host/kernel.h"
#include "search/string_utils.h"
#include "support/lists2.h"

#define RESULT_LINK offsetof(struct search_result, next)
// Raw title text kept before highlighting and references are taken out.
#define TITLE_RAW_MAX 279
// Links after a hit's title that are examined; a third is never looked at.
#define HIT_LINK_SEARCHES 2

struct fragment {
	const char *text;
	size_t length;
};

#define FRAGMENT(text) \
	{ \
		text, sizeof(text) - 1 \
	}

static const struct fragment html_head = FRAGMENT("<html><head>");
static const struct fragment service_name = FRAGMENT("Sorvex");
static const struct fragment body_start = FRAGMENT("</head><body");
static const struct fragment range_first = FRAGMENT(">Results <b>");
static const struct fragment range_last = FRAGMENT("</b> - <b>");
static const struct fragment hit_start = FRAGMENT("<p class=g><a class=l href=\"");
static const struct fragment url_close = FRAGMENT("\">");
static const struct fragment title_close = FRAGMENT("</a>");
static const struct fragment link_start = FRAGMENT(" <a class=fl href=\"");
static const struct fragment cached_text = FRAGMENT("Cached");
static const struct fragment similar_text = FRAGMENT("Similar");

// The text scanned: the body up to its terminator, and never beyond its length.
struct page {
	const char *start;
	const char *end;
};

// The last search for one fragment: no occurrence starts in [from, found), and
// found is null when none starts at or after from.
struct fragment_scan {
	const struct fragment *fragment;
	const char *from;
	const char *found;
};

struct hit_scan {
	struct page page;
	const char *cursor;
	const char *next_hit;  // start marker of the hit after the current one, or null
	bool cursor_lost;  // a link's URL ran to the end of the page
	struct fragment_scan hit_starts;
	struct fragment_scan url_closes;
	struct fragment_scan title_closes;
	struct fragment_scan link_starts;
};

static const char *page_find(const struct page *page, const char *from,
	const struct fragment *fragment)
{
	return (const char *)memmem(from, (size_t)(page->end - from), fragment->text,
		fragment->length);
}

static bool page_starts_with(const struct page *page, const char *at,
	const struct fragment *fragment)
{
	return (size_t)(page->end - at) >= fragment->length &&
		memcmp(at, fragment->text, fragment->length) == 0;
}

// The first occurrence at or after from. The scan never searches a fragment
// from before an earlier search of it, so each call is answered from the last
// search or reads on past it, and every byte is read once per fragment; a search
// from further back would still be answered right.
static const char *scan_find(const struct page *page, struct fragment_scan *scan, const char *from)
{
	if (from < scan->from || (scan->found != NULL && from > scan->found)) {
		scan->from = from;
		scan->found = page_find(page, from, scan->fragment);
	}
	return scan->found;
}

static void fragment_scan_init(struct fragment_scan *scan, const struct page *page,
	const struct fragment *fragment)
{
	scan->fragment = fragment;
	scan->from = page->end;
	scan->found = NULL;
}

static bool is_space(char c)
{
	return c == ' ' || (c >= '\t' && c <= '\r');
}

// The decimal number at `at`, read as the host's strtol reads its 32-bit long:
// white space and a sign may lead, overflow saturates, and without digits the
// value is 0 and *after is `at`.
static int32 read_long(const struct page *page, const char *at, const char **after)
{
	const int64 magnitude_max = (int64)INT32_MAX + 1;
	const char *p = at;
	while (p < page->end && is_space(*p))
		p++;
	bool negative = p < page->end && *p == '-';
	if (p < page->end && (*p == '-' || *p == '+'))
		p++;
	const char *digits = p;
	int64 magnitude = 0;
	for (; p < page->end && *p >= '0' && *p <= '9'; p++) {
		magnitude = magnitude * 10 + (*p - '0');
		if (magnitude > magnitude_max)
			magnitude = magnitude_max;
	}
	if (p == digits) {
		*after = at;
		return 0;
	}
	*after = p;
	if (negative)
		return (int32)-magnitude;
	return magnitude > INT32_MAX ? INT32_MAX : (int32)magnitude;
}

// Checks that the page is a results page and reads the range it announces; the
// cursor is left just after the last number.
static bool read_header(struct hit_scan *scan, int32 *first, int32 *last)
{
	const struct page *page = &scan->page;
	if (!page_starts_with(page, page->start, &html_head))
		return false;
	if (page_find(page, page->start, &service_name) == NULL)
		return false;
	if (page_find(page, page->start, &body_start) == NULL)
		return false;
	const char *range = page_find(page, page->start, &range_first);
	if (range == NULL)
		return false;
	const char *after;
	*first = read_long(page, range + range_first.length, &after);
	range = page_find(page, page->start, &range_last);
	if (range == NULL)
		return false;
	*last = read_long(page, range + range_last.length, &scan->cursor);
	return true;
}

static void copy_text(char *field, size_t size, const char *start, const char *end)
{
	size_t length = (size_t)(end - start);
	if (length > size - 1)
		length = size - 1;
	memcpy(field, start, length);
	field[length] = '\0';
}

// Cuts every tag out of text, starting over after each cut, since a cut can
// join the halves of another one ("<<b>b>").
static void remove_every(char *text, const char *tag)
{
	size_t length = strlen(tag);
	char *at;
	while ((at = strstr(text, tag)) != NULL)
		memmove(at, at + length, strlen(at + length) + 1);
}

static int32 take_title(struct search_result *record, const char *start, const char *end)
{
	size_t length = (size_t)(end - start);
	if (length > TITLE_RAW_MAX)
		length = TITLE_RAW_MAX;
	char *raw = (char *)kmalloc(length + 1);
	if (raw == NULL)
		return B_NO_MEMORY;
	copy_text(raw, length + 1, start, start + length);
	remove_every(raw, "<b>");
	remove_every(raw, "</b>");
	char *decoded = unentitify_string(raw);
	kfree(raw);
	if (decoded == NULL)
		return B_NO_MEMORY;
	copy_text(record->title, SEARCH_TITLE_SIZE, decoded, decoded + strlen(decoded));
	kfree(decoded);
	return B_OK;
}

static void take_links(struct hit_scan *scan, struct search_result *record, int32 hits)
{
	const struct page *page = &scan->page;
	for (int32 search = 0; search < HIT_LINK_SEARCHES; search++) {
		const char *marker = scan_find(page, &scan->link_starts, scan->cursor);
		if (marker == NULL)
			continue;
		if (scan->next_hit != NULL && marker > scan->next_hit) {
			// From the next hit on, a search meets a marker past it again, so
			// every search left ends the same way.
			for (; search < HIT_LINK_SEARCHES; search++)
				kdprintf("sorvexfs: parse_html: [%ld] cache/sim beyond next\n",
					(long)hits);
			scan->cursor = scan->next_hit;
			return;
		}
		const char *url = marker + link_start.length;
		const char *url_end = scan_find(page, &scan->url_closes, url);
		if (url_end == NULL) {
			scan->cursor_lost = true;
			return;
		}
		scan->cursor = url_end + url_close.length;
		if (page_starts_with(page, scan->cursor, &cached_text))
			copy_text(record->cache_url, SEARCH_URL_SIZE, url, url_end);
		else if (page_starts_with(page, scan->cursor, &similar_text))
			copy_text(record->similar_url, SEARCH_URL_SIZE, url, url_end);
	}
}

// Fills record from the next hit entry; *taken stays false when there is none
// or the entry is cut short.
static int32 scan_hit(struct hit_scan *scan, struct search_result *record, int32 hits, bool *taken)
{
	const struct page *page = &scan->page;
	*taken = false;
	if (scan->cursor_lost)
		return B_OK;
	const char *hit = scan->next_hit != NULL ? scan->next_hit
						 : scan_find(page, &scan->hit_starts, scan->cursor);
	if (hit == NULL)
		return B_OK;
	scan->cursor = hit + hit_start.length;
	scan->next_hit = scan_find(page, &scan->hit_starts, scan->cursor);

	const char *url_end = scan_find(page, &scan->url_closes, scan->cursor);
	if (url_end == NULL)
		return B_OK;
	copy_text(record->url, SEARCH_URL_SIZE, scan->cursor, url_end);
	scan->cursor = url_end + url_close.length;

	const char *title = scan->cursor;
	const char *title_end = scan_find(page, &scan->title_closes, title);
	if (title_end == NULL)
		return B_OK;
	scan->cursor = title_end + title_close.length;
	int32 status = take_title(record, title, title_end);
	if (status != B_OK)
		return status;

	take_links(scan, record, hits);
	*taken = true;
	return B_OK;
}

static void free_results(struct search_result *head)
{
	while (head != NULL) {
		struct search_result *next = (struct search_result *)sll_next(RESULT_LINK, head);
		kfree(head);
		head = next;
	}
}

static void hit_scan_init(struct hit_scan *scan, const char *html, int32 length)
{
	scan->page.start = html;
	scan->page.end = html + strnlen(html, (size_t)length);
	scan->cursor = html;
	scan->next_hit = NULL;
	scan->cursor_lost = false;
	fragment_scan_init(&scan->hit_starts, &scan->page, &hit_start);
	fragment_scan_init(&scan->url_closes, &scan->page, &url_close);
	fragment_scan_init(&scan->title_closes, &scan->page, &title_close);
	fragment_scan_init(&scan->link_starts, &scan->page, &link_start);
}

int32 sorvex_parse_results(const char *html, int32 length, struct search_result **results)
{
	if (html == NULL || results == NULL || length < 0)
		return B_BAD_VALUE;
	kdprintf("sorvexfs: parse_html: sanity check...\n");
	struct hit_scan scan;
	hit_scan_init(&scan, html, length);
	int32 first, last;
	if (!read_header(&scan, &first, &last))
		return B_BAD_VALUE;
	// The count is computed as the host's 32-bit long computes it.
	kdprintf("sorvexfs: parse_html: getting %ld results (%ld to %ld)\n",
		(long)(int32)((int64)last - first + 1), (long)first, (long)last);
	kdprintf("sorvexfs: parse_html: parsing...\n");

	struct search_result *head = NULL;
	struct search_result **tail = &head;
	int32 hits = 0;
	int32 status = B_OK;
	for (;;) {
		struct search_result *record =
			(struct search_result *)kcalloc(1, sizeof(struct search_result));
		if (record == NULL) {
			status = B_NO_MEMORY;
			break;
		}
		record->order = (int32)((int64)first + hits);
		bool taken;
		status = scan_hit(&scan, record, hits, &taken);
		if (status != B_OK || !taken) {
			kfree(record);
			break;
		}
		hits++;
		// Inserting at the head of the tail's link appends without a walk.
		sll_insert_head(RESULT_LINK, tail, record);
		tail = &record->next;
	}
	if (status != B_OK) {
		free_results(head);
		return status;
	}
	*results = head;
	return hits;
}
