// Byte-string transforms of the search client: form-encoding of the query words
// for the URL, and decoding of HTML character references in titles. Both return
// a new kernel-heap string that the caller frees with kfree, or null.
#pragma once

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
