// Byte-string transforms of the search client: form-encoding of the query words
// for the URL, and decoding of HTML character references in titles. Both return
// a new kernel-heap string that the caller frees with kfree, or null. Also the
// byte search and comparison that the decoding and the results-page scanner
// share, written out because a library call costs more than the few bytes of a
// title, a name or an address that they look at.
#pragma once

#include <string.h>

#include "host/types.h"

char *urlify_string(const char *str);
// A plain copy, for records that keep their own words.
char *duplicate_string(const char *str);
char *unentitify_string(const char *str);
// Decodes the references in the length bytes of str, which a NUL follows, into
// out: at most out_max bytes, the last reference cut if it does not fit, and
// nothing after a decoded NUL (where the text would end). Returns the bytes
// written; out gets no terminator.
size_t unentitify_into(char *out, size_t out_max, const char *str, size_t length);

static inline bool same_bytes(const char *a, const char *b, size_t length)
{
	for (size_t at = 0; at < length; at++)
		if (a[at] != b[at])
			return false;
	return true;
}

// The first byte c in [from, end), or null, eight bytes at a time.
static inline const char *find_byte(const char *from, const char *end, char c)
{
	const uint64 ones = 0x0101010101010101ull;
	const uint64 pattern = ones * (uint8)c;
	const char *at = from;
	for (; end - at >= (ptrdiff_t)sizeof(uint64); at += sizeof(uint64)) {
		uint64 word;
		memcpy(&word, at, sizeof(word));
		uint64 diff = word ^ pattern;  // a zero byte where c stands
		if (((diff - ones) & ~diff & (ones << 7)) != 0)
			break;
	}
	for (; at < end; at++)
		if (*at == c)
			return at;
	return NULL;
}
