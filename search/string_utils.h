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
// written; out gets no terminator, and what follows them up to out_max may be
// overwritten.
size_t unentitify_into(char *out, size_t out_max, const char *str, size_t length);
// The most bytes from its "&" that decide what a reference is: "&" and a name
// of the longest in the table and its ";".
#define REFERENCE_DECIDING_BYTES 8
// Decodes the reference at ref (an "&", in a text that a NUL ends) into out,
// at most room bytes (room > 0), or copies the "&" when it starts none: a
// decoded NUL is the one NUL it can write. Returns the characters of ref that
// it spans, never more than REFERENCE_DECIDING_BYTES; *written gets the bytes
// written.
size_t unentitify_reference(const char *ref, char *out, size_t room, size_t *written);

static inline bool same_bytes(const char *a, const char *b, size_t length)
{
	for (size_t at = 0; at < length; at++)
		if (a[at] != b[at])
			return false;
	return true;
}

// Word-at-a-time byte search. The bytes of a word are numbered in memory
// order, which is the order of significance from the lowest on the
// little-endian machines this add-on is built for.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "word scans need little-endian words");

#define WORD_BYTES sizeof(uint64)

static inline uint64 word_at(const char *at)
{
	uint64 word;
	memcpy(&word, at, sizeof(word));
	return word;
}

static inline void put_word(char *at, uint64 word)
{
	memcpy(at, &word, sizeof(word));
}

// The top bit of each byte of word that equals c, and no other bit.
static inline uint64 byte_marks(uint64 word, char c)
{
	const uint64 low7 = 0x7f7f7f7f7f7f7f7full;
	uint64 diff = word ^ (0x0101010101010101ull * (uint8)c);  // a zero byte where c stands
	return ~(((diff & low7) + low7) | diff | low7);
}

// The number of the first marked byte of a word with at least one mark.
static inline size_t first_mark(uint64 marks)
{
	return (size_t)__builtin_ctzll(marks) / 8;
}

// The lowest of the marks of a word, alone.
static inline uint64 lowest_mark(uint64 marks)
{
	return marks & (0 - marks);
}

// The first byte c in [from, end), or null, eight bytes at a time.
static inline const char *find_byte(const char *from, const char *end, char c)
{
	const char *at = from;
	for (; end - at >= (ptrdiff_t)WORD_BYTES; at += WORD_BYTES) {
		uint64 marks = byte_marks(word_at(at), c);
		if (marks != 0)
			return at + first_mark(marks);
	}
	for (; at < end; at++)
		if (*at == c)
			return at;
	return NULL;
}
