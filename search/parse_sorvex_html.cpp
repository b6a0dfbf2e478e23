// Scanner of the search service's results page, keyed on fixed fragments of its
// markup. It reads the text once: every fragment remembers where its last search
// began and what it found, so a later search from inside that stretch is
// answered without reading the text again. A hit costs one allocation, its
// record, holding zeros wherever it holds no text as if zero-filled when made,
// with each byte written once but an excerpt's: the title is cleaned up in a
// buffer on the stack and decoded straight into the record; an excerpt, when
// asked for, is decoded over its zeros straight from the page up to its URL
// line (found first, as the other long fragments are), its tags passed over on
// the way. Keeps no state between calls and touches only the text it is given
// and the records it makes.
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
// Bytes a UTF-8 character has after its first one, at most.
#define UTF8_CONTINUATIONS_MAX 3

struct fragment {
	const char *text;
	size_t length;
};

#define FRAGMENT(text) \
	{ \
		text, sizeof(text) - 1 \
	}

static constexpr struct fragment html_head = FRAGMENT("<html><head>");
static constexpr struct fragment service_name = FRAGMENT("Sorvex");
static constexpr struct fragment body_start = FRAGMENT("</head><body");
static constexpr struct fragment range_first = FRAGMENT(">Results <b>");
static constexpr struct fragment range_last = FRAGMENT("</b> - <b>");
static constexpr struct fragment hit_start = FRAGMENT("<p class=g><a class=l href=\"");
static constexpr struct fragment url_close = FRAGMENT("\">");
static constexpr struct fragment title_close = FRAGMENT("</a>");
static constexpr struct fragment bold_open = FRAGMENT("<b>");
static constexpr struct fragment bold_close = FRAGMENT("</b>");
static constexpr struct fragment link_start = FRAGMENT(" <a class=fl href=\"");
static constexpr struct fragment cached_text = FRAGMENT("Cached");
static constexpr struct fragment similar_text = FRAGMENT("Similar");
static constexpr struct fragment url_line = FRAGMENT("<span class=a>");

// The text scanned: the body up to its terminator, and never beyond its length.
struct page {
	const char *start;
	const char *end;
};

// Short fragments are found by looking for their first byte; long ones by a
// table of how far a window may move by the word of eight bytes at its end, a
// gram: in a page, the grams of a fragment are much rarer than its byte pairs.
#define GRAM_LENGTH WORD_BYTES
#define GRAM_HASH_BITS 10
#define GRAM_HASHES (1u << GRAM_HASH_BITS)

// By the hash of a gram, the last position j in the fragment where a gram of
// that hash ends, or 0 when none does (none ends before GRAM_LENGTH - 1); and
// after a window whose gram is the fragment's last one failed to
// match, the least move that could bring an occurrence. Made when compiling.
struct gram_table {
	uint8 gram_end[GRAM_HASHES];
	size_t final_skip;
};

// The last search for one fragment: no occurrence starts in [from, found), and
// found is null when none starts at or after from.
struct fragment_scan {
	const struct fragment *fragment;
	const struct gram_table *grams;  // null for a short fragment
	const char *from;
	const char *found;
};

struct hit_scan {
	struct page page;
	const char *cursor;
	const char *next_hit;  // start marker of the hit after the current one, or null
	bool cursor_lost;  // a link's URL ran to the end of the page
	bool excerpts;  // whether records take their excerpts
	struct fragment_scan hit_starts;
	struct fragment_scan url_closes;
	struct fragment_scan title_closes;
	struct fragment_scan link_starts;
	struct fragment_scan url_lines;
};

// A span of the page that a field takes its text from.
struct span {
	const char *start;
	const char *end;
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
		same_bytes(at, fragment->text, fragment->length);
}

// A gram is read as a little-endian word of its bytes in memory order.
static constexpr uint32 gram_hash(uint64 gram)
{
	return (uint32)((gram * 0x9e3779b97f4a7c15ull) >> (64 - GRAM_HASH_BITS));
}

// A window whose gram hashes as the fragment's gram ending at j could hold an
// occurrence length - 1 - j bytes on; the last such j counts.
static constexpr struct gram_table make_grams(const struct fragment &fragment)
{
	struct gram_table table = {};
	const char *text = fragment.text;
	size_t length = fragment.length;
	auto hash_ending = [text](size_t j) {
		uint64 gram = 0;
		for (size_t k = 0; k < GRAM_LENGTH; k++)
			gram |= (uint64)(uint8)text[j + 1 - GRAM_LENGTH + k] << (8 * k);
		return gram_hash(gram);
	};
	for (size_t j = GRAM_LENGTH - 1; j + 1 < length; j++)
		table.gram_end[hash_ending(j)] = (uint8)j;
	uint32 final = hash_ending(length - 1);
	table.final_skip = table.gram_end[final] != 0 ? length - 1 - table.gram_end[final]
						      : length - GRAM_LENGTH + 1;
	table.gram_end[final] = (uint8)(length - 1);
	return table;
}

static constexpr struct gram_table hit_start_grams = make_grams(hit_start);
static constexpr struct gram_table link_start_grams = make_grams(link_start);
static constexpr struct gram_table url_line_grams = make_grams(url_line);

static const char *find_short(const struct page *page, const struct fragment *fragment,
	const char *from)
{
	size_t length = fragment->length;
	for (const char *at = from; (size_t)(page->end - at) >= length; at++) {
		at = find_byte(at, page->end - length + 1, fragment->text[0]);
		if (at == NULL)
			return NULL;
		if (same_bytes(at + 1, fragment->text + 1, length - 1))
			return at;
	}
	return NULL;
}

// A window whose gram hashes as nothing in the fragment moves on past it:
// these moves do not wait for what the table said before, so the reads
// overlap. Every move is at most the fragment's length less GRAM_LENGTH - 1,
// so the window's end never passes the page's.
static const char *find_long(const struct page *page, const struct fragment_scan *scan,
	const char *from)
{
	const struct fragment *fragment = scan->fragment;
	const struct gram_table *grams = scan->grams;
	const size_t full_move = fragment->length - GRAM_LENGTH + 1;
	const size_t gram_offset = fragment->length - GRAM_LENGTH;
	if ((size_t)(page->end - from) < fragment->length)
		return NULL;
	const char *last = page->end - fragment->length;
	for (const char *at = from;;) {
		size_t j;
		while ((j = grams->gram_end[gram_hash(word_at(at + gram_offset))]) == 0) {
			at += full_move;
			if (at > last)
				return NULL;
		}
		// At the fragment's own last gram, most windows already differ in
		// their first byte.
		if (j < fragment->length - 1)
			at += fragment->length - 1 - j;
		else if (at[0] == fragment->text[0] &&
			memcmp(at + 1, fragment->text + 1, fragment->length - 1) == 0)
			return at;
		else
			at += grams->final_skip;
		if (at > last)
			return NULL;
	}
}

// The first occurrence at or after from. The scan never searches a fragment
// from before an earlier search of it, so each call is answered from the last
// search or reads on past it, and every byte is read once per fragment; a search
// from further back would still be answered right.
static const char *scan_find(const struct page *page, struct fragment_scan *scan, const char *from)
{
	if (from < scan->from || (scan->found != NULL && from > scan->found)) {
		scan->from = from;
		scan->found = scan->grams != NULL ? find_long(page, scan, from)
						  : find_short(page, scan->fragment, from);
	}
	return scan->found;
}

static void fragment_scan_init(struct fragment_scan *scan, const struct page *page,
	const struct fragment *fragment, const struct gram_table *grams)
{
	scan->fragment = fragment;
	scan->grams = grams;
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

// A link field is zero when its link is taken, and may take a second text (a
// second "Cached" link): the terminator ends what a longer first one left.
// memmove, as the compiler turns a memcpy of a length it knows the bound of
// into a string instruction slow to start, for the few bytes of an address.
static void copy_text(char *field, size_t size, const char *start, size_t length)
{
	if (length > size - 1)
		length = size - 1;
	memmove(field, start, length);
	field[length] = '\0';
}

static void copy_span(char *field, size_t size, const struct span *text)
{
	copy_text(field, size, text->start, (size_t)(text->end - text->start));
}

static bool ends_with(const char *text, size_t length, const struct fragment *tag)
{
	return length >= tag->length &&
		same_bytes(text + length - tag->length, tag->text, tag->length);
}

// Copies length bytes from in to out (which may be in itself) leaving out every
// tag, and returns the bytes kept. A tag is dropped as soon as its last byte
// is kept, so one that the dropping of another joins ("<<b>b>") goes too: the
// same text as cutting the first tag and starting over until none is left,
// since no tag's end can also begin it.
static size_t copy_without(char *out, const char *in, size_t length, const struct fragment *tag)
{
	const char last = tag->text[tag->length - 1];
	size_t kept = 0;
	for (size_t at = 0; at < length;) {
		const char *stop = find_byte(in + at, in + length, last);
		size_t run = stop != NULL ? (size_t)(stop - (in + at)) + 1 : length - at;
		memmove(out + kept, in + at, run);
		kept += run;
		at += run;
		if (stop != NULL && ends_with(out, kept, tag))
			kept -= tag->length;
	}
	return kept;
}

// Copies the bytes up to and including the next ">" (or all that are left),
// eight at a time while a whole word is left; a word may be stored in full
// with only its first bytes counted, so out needs a word of room past length.
// Returns the bytes copied.
static size_t copy_tag_run(char *out, const char *in, size_t length)
{
	size_t at = 0;
	for (; length - at >= WORD_BYTES; at += WORD_BYTES) {
		uint64 word = word_at(in + at);
		put_word(out + at, word);
		uint64 marks = byte_marks(word, '>');
		if (marks != 0)
			return at + first_mark(marks) + 1;
	}
	while (at < length) {
		char c = in[at];
		out[at++] = c;
		if (c == '>')
			break;
	}
	return at;
}

// Both tags left out in one pass, as copy_without for "<b>" and then for
// "</b>" would leave them: the two cuts never share a byte, and a "</b>" once
// whole stays whole while "<b>" are cut. Only an "<b>" that the cutting of a
// "</b>" joined would be kept by cutting "<b>" first: on meeting one, the
// pass is given up. The state of such a pass:
struct highlight_cut {
	size_t length;  // bytes kept
	size_t close_cut;  // where the last "</b>" was cut: what follows came later
	bool given_up;
};

// Cuts the tag that the bytes kept, which end with ">", may end with.
static void cut_highlighting(const char *out, struct highlight_cut *cut)
{
	if (ends_with(out, cut->length, &bold_open)) {
		if (cut->length - bold_open.length < cut->close_cut)
			cut->given_up = true;
		cut->length -= bold_open.length;
	} else if (ends_with(out, cut->length, &bold_close)) {
		cut->length -= bold_close.length;
		cut->close_cut = cut->length;
	}
}

// The raw title: its first TITLE_RAW_MAX bytes without highlighting, with a
// word of room past them for copy_tag_run.
struct raw_title {
	char text[TITLE_RAW_MAX + WORD_BYTES];
	size_t length;
};

static void clean_title(struct raw_title *raw, const char *start, size_t length)
{
	if (length > TITLE_RAW_MAX)
		length = TITLE_RAW_MAX;
	struct highlight_cut cut = {0, 0, false};
	for (size_t at = 0; at < length && !cut.given_up;) {
		size_t run = copy_tag_run(raw->text + cut.length, start + at, length - at);
		cut.length += run;
		at += run;
		if (raw->text[cut.length - 1] == '>')
			cut_highlighting(raw->text, &cut);
	}
	raw->length = cut.length;
	if (cut.given_up) {
		raw->length = copy_without(raw->text, start, length, &bold_open);
		raw->length = copy_without(raw->text, raw->text, raw->length, &bold_close);
	}
}

static bool ends_title(const char *start, const char *at)
{
	return (size_t)(at - start) >= title_close.length &&
		same_bytes(at - title_close.length, title_close.text, title_close.length);
}

// The title's end, the first "</a>" from the cursor on, or null. Every "</a>"
// ends with the ">" that the cutting of highlighting stops at, so the raw
// title is cleaned on the way; what is left is searched once the raw title is
// whole, or given up, or when an earlier search answers.
static const char *scan_title(struct hit_scan *scan, struct raw_title *raw)
{
	const struct page *page = &scan->page;
	struct fragment_scan *closes = &scan->title_closes;
	const char *start = scan->cursor;
	if (start >= closes->from && (closes->found == NULL || start <= closes->found)) {
		if (closes->found != NULL)
			clean_title(raw, start, (size_t)(closes->found - start));
		return closes->found;
	}
	size_t length = (size_t)(page->end - start);
	if (length > TITLE_RAW_MAX)
		length = TITLE_RAW_MAX;
	struct highlight_cut cut = {0, 0, false};
	const char *at = start;
	while (at < start + length && !cut.given_up) {
		size_t run =
			copy_tag_run(raw->text + cut.length, at, (size_t)(start + length - at));
		cut.length += run;
		at += run;
		if (at[-1] != '>')
			break;
		if (ends_title(start, at)) {
			closes->from = start;
			closes->found = at - title_close.length;
			raw->length = cut.length - title_close.length;
			return closes->found;
		}
		cut_highlighting(raw->text, &cut);
	}
	// No "</a>" ends before `at`.
	const char *from = (size_t)(at - start) < title_close.length - 1
		? start
		: at - (title_close.length - 1);
	const char *end = scan_find(page, closes, from);
	closes->from = start;
	if (end != NULL && (cut.given_up || end < at))
		clean_title(raw, start, (size_t)(end - start));
	else
		raw->length = cut.length;
	return end;
}

// The raw title with its references decoded, straight into the record's
// field; returns the bytes stored, with what follows them in the field left
// undefined.
static size_t take_title(struct search_result *record, struct raw_title *raw)
{
	raw->text[raw->length] = '\0';
	return unentitify_into(record->title, SEARCH_TITLE_SIZE - 1, raw->text, raw->length);
}

// Writes every byte of the record after its order once: the title and URL,
// and zeros everywhere else, which is what a record zero-filled when made holds
// once its title and URL are copied in. The links, taken later, go over zeros.
static void take_title_and_url(struct search_result *record, struct raw_title *title,
	const struct span *url)
{
	size_t title_length = take_title(record, title);
	memset(record->title + title_length, 0, SEARCH_TITLE_SIZE - title_length);
	size_t url_length = (size_t)(url->end - url->start);
	if (url_length > SEARCH_URL_SIZE - 1)
		url_length = SEARCH_URL_SIZE - 1;
	memmove(record->url, url->start, url_length);
	char *rest = record->url + url_length;
	memset(rest, 0, (size_t)((char *)(record + 1) - rest));
}

// Past the tag whose "<" stands just before `from`: just after its ">", or at
// end when none comes before it.
static const char *skip_tag(const char *from, const char *end)
{
	const char *close = find_byte(from, end, '>');
	return close != NULL ? close + 1 : end;
}

// An excerpt as it is decoded straight into its field: up to the whole field,
// one byte past what is kept, so that the cut can tell whether it splits a
// character.
struct excerpt_out {
	char *field;
	size_t written;
	bool ended;  // a decoded NUL ends the text
};

static bool excerpt_full(const struct excerpt_out *out)
{
	return out->ended || out->written == SEARCH_EXCERPT_SIZE;
}

// Copies the text from `at` to the next "<" or "&", or to end, as far as the
// field has room, eight at a time while a whole word fits both in the text and
// in the field; a word may be stored in full with only its first bytes
// counted. Returns where the copy ended, with *reference telling whether an
// "&" stands there, from the word's marks rather than from the byte read again.
static const char *copy_excerpt_run(const char *at, const char *end, struct excerpt_out *out,
	bool *reference)
{
	char *field = out->field;
	size_t written = out->written;
	while (SEARCH_EXCERPT_SIZE - written >= WORD_BYTES && end - at >= (ptrdiff_t)WORD_BYTES) {
		uint64 word = word_at(at);
		put_word(field + written, word);
		uint64 references = byte_marks(word, '&');
		uint64 marks = references | byte_marks(word, '<');
		if (marks != 0) {
			*reference = (references & lowest_mark(marks)) != 0;
			out->written = written + first_mark(marks);
			return at + first_mark(marks);
		}
		written += WORD_BYTES;
		at += WORD_BYTES;
	}
	for (; written < SEARCH_EXCERPT_SIZE && at < end && *at != '<' && *at != '&'; at++)
		field[written++] = *at;
	*reference = at < end && *at == '&';
	out->written = written;
	return at;
}

// The text without tags from the "&" at amp on, as much of it as decides a
// reference, NUL-terminated in window: it ends at end. after[n] is where the
// text goes on after the window's byte n.
static void gather_reference(const char *amp, const char *end, char *window, const char **after)
{
	size_t n = 0;
	for (const char *at = amp; n < REFERENCE_DECIDING_BYTES && at < end;) {
		if (*at == '<') {
			at = skip_tag(at + 1, end);
			continue;
		}
		window[n] = *at++;
		after[n++] = at;
	}
	window[n] = '\0';
}

// Decodes the reference at the "&" at amp, which a tag may split, into the
// excerpt; returns where the text goes on after it. The deciding bytes are
// read from the page itself when no tag begins among them.
static const char *take_reference(const char *amp, const char *end, struct excerpt_out *out)
{
	char window[REFERENCE_DECIDING_BYTES + 1];
	const char *after[REFERENCE_DECIDING_BYTES];
	const char *plain = NULL;
	if (end - amp >= (ptrdiff_t)WORD_BYTES && byte_marks(word_at(amp), '<') == 0) {
		static_assert(REFERENCE_DECIDING_BYTES == WORD_BYTES, "a word decides a reference");
		put_word(window, word_at(amp));
		window[REFERENCE_DECIDING_BYTES] = '\0';
		plain = amp;
	} else {
		gather_reference(amp, end, window, after);
	}
	size_t written;
	char *into = out->field + out->written;
	size_t span =
		unentitify_reference(window, into, SEARCH_EXCERPT_SIZE - out->written, &written);
	if (*into == '\0')
		out->ended = true;
	else
		out->written += written;
	return plain != NULL ? plain + span : after[span - 1];
}

// Decodes the hit's text from start to end, where its URL line begins, into
// the excerpt, each tag (from its "<" to the next ">", or to end) left out, in
// one pass over the page.
static void decode_excerpt(const char *start, const char *end, struct excerpt_out *out)
{
	const char *at = start;
	while (!excerpt_full(out)) {
		bool reference;
		at = copy_excerpt_run(at, end, out, &reference);
		if (at == end || excerpt_full(out))
			return;
		at = reference ? take_reference(at, end, out) : skip_tag(at + 1, end);
	}
}

// The bytes of text that fit in a field of size bytes without the end of a
// character cut off: at a cut, the continuation bytes before it go too.
static size_t character_fit(const char *text, size_t length, size_t size)
{
	if (length < size)
		return length;
	size_t fit = size - 1;
	for (int back = 0;
		back < UTF8_CONTINUATIONS_MAX && fit > 0 && ((uint8)text[fit] & 0xc0) == 0x80;
		back++)
		fit--;
	return fit;
}

// The excerpt: the hit's text from the title's end to its URL line, when that
// line begins before the next hit. The field holds zeros when this begins, so
// only what was written past what is kept is zeroed again.
static void take_excerpt(struct hit_scan *scan, struct search_result *record)
{
	const char *stop = scan->next_hit != NULL ? scan->next_hit : scan->page.end;
	if (scan->cursor > stop)
		return;  // the title ran past the next hit's start
	const char *line = scan_find(&scan->page, &scan->url_lines, scan->cursor);
	if (line == NULL || line >= stop)
		return;
	struct excerpt_out out = {record->excerpt, 0, false};
	decode_excerpt(scan->cursor, line, &out);
	size_t kept = character_fit(record->excerpt, out.written, SEARCH_EXCERPT_SIZE);
	// Nothing is written a word or more past what is counted.
	size_t reach = out.written + WORD_BYTES < SEARCH_EXCERPT_SIZE ? out.written + WORD_BYTES
								      : SEARCH_EXCERPT_SIZE;
	memset(record->excerpt + kept, 0, reach - kept);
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
		struct span link = {url, url_end};
		if (page_starts_with(page, scan->cursor, &cached_text))
			copy_span(record->cache_url, SEARCH_URL_SIZE, &link);
		else if (page_starts_with(page, scan->cursor, &similar_text))
			copy_span(record->similar_url, SEARCH_URL_SIZE, &link);
	}
}

// Fills record from the next hit entry; false when there is none or the entry
// is cut short.
static bool scan_hit(struct hit_scan *scan, struct search_result *record, int32 hits)
{
	const struct page *page = &scan->page;
	if (scan->cursor_lost)
		return false;
	const char *hit = scan->next_hit != NULL ? scan->next_hit
						 : scan_find(page, &scan->hit_starts, scan->cursor);
	if (hit == NULL)
		return false;
	scan->cursor = hit + hit_start.length;
	scan->next_hit = scan_find(page, &scan->hit_starts, scan->cursor);

	struct span url = {scan->cursor, scan_find(page, &scan->url_closes, scan->cursor)};
	if (url.end == NULL)
		return false;
	scan->cursor = url.end + url_close.length;

	struct raw_title title;
	const char *title_end = scan_title(scan, &title);
	if (title_end == NULL)
		return false;
	scan->cursor = title_end + title_close.length;
	take_title_and_url(record, &title, &url);
	if (scan->excerpts)
		take_excerpt(scan, record);
	take_links(scan, record, hits);
	return true;
}

static void free_results(struct search_result *head)
{
	while (head != NULL) {
		struct search_result *next = (struct search_result *)sll_next(RESULT_LINK, head);
		kfree(head);
		head = next;
	}
}

static void hit_scan_init(struct hit_scan *scan, const char *html, int32 length, bool excerpts)
{
	scan->page.start = html;
	scan->page.end = html + strnlen(html, (size_t)length);
	scan->cursor = html;
	scan->next_hit = NULL;
	scan->cursor_lost = false;
	scan->excerpts = excerpts;
	fragment_scan_init(&scan->hit_starts, &scan->page, &hit_start, &hit_start_grams);
	fragment_scan_init(&scan->url_closes, &scan->page, &url_close, NULL);
	fragment_scan_init(&scan->title_closes, &scan->page, &title_close, NULL);
	fragment_scan_init(&scan->link_starts, &scan->page, &link_start, &link_start_grams);
	fragment_scan_init(&scan->url_lines, &scan->page, &url_line, &url_line_grams);
}

int32 sorvex_parse_results(const char *html, int32 length, struct search_result **results)
{
	return sorvex_scan_results(html, length, false, results);
}

int32 sorvex_scan_results(const char *html, int32 length, bool excerpts,
	struct search_result **results)
{
	if (html == NULL || results == NULL || length < 0)
		return B_BAD_VALUE;
	kdprintf("sorvexfs: parse_html: sanity check...\n");
	struct hit_scan scan;
	hit_scan_init(&scan, html, length, excerpts);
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
	for (;;) {
		// Filled by scan_hit, all of it when a hit is taken: the record
		// of the pass that finds none is given back with only its order.
		struct search_result *record =
			(struct search_result *)kmalloc(sizeof(struct search_result));
		if (record == NULL) {
			free_results(head);
			return B_NO_MEMORY;
		}
		record->order = (int32)((int64)first + hits);
		if (!scan_hit(&scan, record, hits)) {
			kfree(record);
			break;
		}
		hits++;
		// Inserting at the head of the tail's link appends without a walk.
		sll_insert_head(RESULT_LINK, tail, record);
		tail = &record->next;
	}
	*results = head;
	return hits;
}
