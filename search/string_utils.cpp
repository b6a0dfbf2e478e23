// Byte-string transforms of the search client. Each measures its input once,
// makes one kernel-heap allocation sized for the worst case and writes its
// output in one left-to-right pass; neither keeps state, so any thread may call.
#include "search/string_utils.h"

#include <string.h>

#include "host/kernel.h"

// Characters a URL carries unescaped (RFC 2396).
static const char unreserved_set[] =
	"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.!~*'()";
static const char encoding_digits[] = "0123456789ABCDEF";
static const char decoding_digits[] = "0123456789abcdef";

#define URL_ESCAPE_LENGTH 3  // "%" and two digits
// The longest name in entities_tab. A name is read from a window of the 19
// characters after the "&"; a ";" further on than this cannot end a name of
// the table, so nothing past it is looked at.
#define ENTITY_NAME_MAX 6
#define NUMERIC_REFERENCE_MAX 6  // "&#x41;" and "&#065;"
static_assert(REFERENCE_DECIDING_BYTES >= ENTITY_NAME_MAX + 2 &&
		REFERENCE_DECIDING_BYTES >= NUMERIC_REFERENCE_MAX,
	"a reference is decided within its deciding bytes");

struct entity {
	const char *name;
	uint64 key;  // the name's bytes packed from the lowest, as name_key packs them
	const char *replacement;  // UTF-8, always shorter than the reference
	size_t replacement_length;
};

// Names hold no NUL and are at most ENTITY_NAME_MAX bytes, so names of any
// lengths have distinct keys.
static constexpr uint64 name_key(const char *name, size_t length)
{
	uint64 key = 0;
	for (size_t at = 0; at < length; at++)
		key |= (uint64)(uint8)name[at] << (8 * at);
	return key;
}

#define ENTITY(name, replacement) \
	{ \
		name, name_key(name, sizeof(name) - 1), replacement, sizeof(replacement) - 1 \
	}

static constexpr struct entity entities_tab[] = {
	ENTITY("lt", "<"),
	ENTITY("gt", ">"),
	ENTITY("amp", "&"),
	ENTITY("nbsp", " "),  // a plain space, not U+00A0
	ENTITY("quot", "\""),
	ENTITY("raquo", "\xc2\xbb"),
	ENTITY("ccedil", "\xc3\xa7"),
	ENTITY("agrave", "\xc3\xa0"),
	ENTITY("egrave", "\xc3\xa8"),
	ENTITY("eacute", "\xc3\xa9"),
	ENTITY("acirc", "\xc3\xa2"),
	ENTITY("ecirc", "\xc3\xaa"),
	ENTITY("icirc", "\xc3\xae"),
	ENTITY("ocirc", "\xc3\xb4"),
	ENTITY("ucirc", "\xc3\xbb"),
	ENTITY("copy", "\xc2\xa9"),
	ENTITY("trade", "\xe2\x84\xa2"),
	{NULL, 0, NULL, 0},
};

static bool is_unreserved(char c)
{
	return c != '\0' && strchr(unreserved_set, c) != NULL;
}

char *urlify_string(const char *str)
{
	if (str == NULL)
		return NULL;
	size_t length = strlen(str);
	char *out = (char *)kmalloc(URL_ESCAPE_LENGTH * length + 1);
	if (out == NULL)
		return NULL;
	char *at = out;
	for (const char *in = str; *in != '\0'; in++) {
		unsigned char byte = (unsigned char)*in;
		if (is_unreserved(*in)) {
			*at++ = *in;
		} else if (byte == ' ') {
			*at++ = '+';
		} else {
			*at++ = '%';
			*at++ = encoding_digits[byte >> 4];
			*at++ = encoding_digits[byte & 0xf];
		}
	}
	*at = '\0';
	return out;
}

static bool is_decimal(char c)
{
	return c >= '0' && c <= '9';
}

// The value of a hexadecimal digit of either case, or -1.
static int hex_value(char c)
{
	char lower = (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
	const char *digit = lower != '\0' ? strchr(decoding_digits, lower) : NULL;
	return digit != NULL ? (int)(digit - decoding_digits) : -1;
}

// Decodes the numeric reference at ref (which starts with "&") into one byte;
// returns the number of characters it spans, or 0 when none of the numeric
// forms matches. The checks stop at the first mismatch, so they never pass the
// string's terminator.
static size_t decode_numeric(const char *ref, char *byte)
{
	if (ref[1] != '#')
		return 0;
	const char *d = ref + 2;
	if (is_decimal(d[0]) && is_decimal(d[1]) && d[2] == ';') {
		*byte = (char)((d[0] - '0') * 10 + (d[1] - '0'));
		return 5;
	}
	if (is_decimal(d[0]) && is_decimal(d[1]) && is_decimal(d[2]) && d[3] == ';') {
		*byte = (char)(((d[0] - '0') * 100 + (d[1] - '0') * 10 + (d[2] - '0')) % 256);
		return 6;
	}
	if (d[0] == 'x' && hex_value(d[1]) >= 0 && hex_value(d[2]) >= 0 && d[3] == ';') {
		*byte = (char)(hex_value(d[1]) * 16 + hex_value(d[2]));
		return 6;
	}
	return 0;
}

// The table entry named by the reference at ref (which starts with "&"), with
// the number of characters the reference spans; null when there is none.
static const struct entity *find_named(const char *ref, size_t *span)
{
	const char *name = ref + 1;
	size_t name_length = 0;
	uint64 key = 0;  // packed as name_key packs it, on the way
	for (; name[name_length] != ';'; name_length++) {
		if (name[name_length] == '\0' || name_length == ENTITY_NAME_MAX)
			return NULL;
		key |= (uint64)(uint8)name[name_length] << (8 * name_length);
	}
	for (const struct entity *e = entities_tab; e->name != NULL; e++) {
		if (e->key == key) {
			*span = name_length + 2;
			return e;
		}
	}
	return NULL;
}

// Writes the replacement of a reference, or as much of it as the room allows.
static size_t put_bytes(char *out, size_t room, const char *bytes, size_t length)
{
	if (length > room)
		length = room;
	for (size_t at = 0; at < length; at++)
		out[at] = bytes[at];
	return length;
}

// Copies the bytes before the next "&" (or before end), as far as the room
// allows, eight at a time while a whole word fits both in the text and in the
// room; a word may be stored in full with only its first bytes counted.
// Returns the bytes written; *in moves past them.
static size_t copy_run(char *out, size_t room, const char **in, const char *end)
{
	const char *at = *in;
	size_t written = 0;
	while (room - written >= WORD_BYTES && end - at >= (ptrdiff_t)WORD_BYTES) {
		uint64 word = word_at(at);
		put_word(out + written, word);
		uint64 marks = byte_marks(word, '&');
		if (marks != 0) {
			written += first_mark(marks);
			*in = at + first_mark(marks);
			return written;
		}
		written += WORD_BYTES;
		at += WORD_BYTES;
	}
	for (; written < room && at < end && *at != '&'; at++)
		out[written++] = *at;
	*in = at;
	return written;
}

size_t unentitify_reference(const char *ref, char *out, size_t room, size_t *written)
{
	size_t span = 0;
	const struct entity *named;
	if ((span = decode_numeric(ref, out)) != 0) {
		*written = 1;
	} else if ((named = find_named(ref, &span)) != NULL) {
		*written = put_bytes(out, room, named->replacement, named->replacement_length);
	} else {
		*out = *ref;
		*written = 1;
		span = 1;
	}
	return span;
}

size_t unentitify_into(char *out, size_t out_max, const char *str, size_t length)
{
	const char *in = str;
	const char *end = str + length;
	size_t written = 0;
	while (written < out_max && in < end) {
		written += copy_run(out + written, out_max - written, &in, end);
		if (in == end || written == out_max)
			break;
		size_t put;
		in += unentitify_reference(in, out + written, out_max - written, &put);
		if (out[written] == '\0')
			return written;
		written += put;
	}
	return written;
}

char *unentitify_string(const char *str)
{
	if (str == NULL)
		return NULL;
	size_t length = strlen(str);
	char *out = (char *)kmalloc(length + 2);
	if (out == NULL)
		return NULL;
	out[unentitify_into(out, length, str, length)] = '\0';
	return out;
}

char *duplicate_string(const char *str)
{
	if (str == NULL)
		return NULL;
	size_t length = strlen(str);
	char *copy = (char *)kmalloc(length + 1);
	if (copy != NULL)
		memcpy(copy, str, length + 1);
	return copy;
}
