// Byte-string transforms of the search client: form-encoding of the query words
// for the URL, and decoding of HTML character references in titles. Both return
// a new kernel-heap string that the caller frees with kfree, or null.
#pragma once

#include "host/types.h"

char *urlify_string(const char *str);
// A plain copy, for records that keep their own words.
char *duplicate_string(const char *str);
char *unentitify_string(const char *str);
