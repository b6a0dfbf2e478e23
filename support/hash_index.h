// Intrusive hash index: buckets of singly linked chains through a pointer-sized
// link field at a byte offset of the element, as the lists do. It finds an
// element by a key without walking a whole list; it allocates nothing (the
// owner hands it the bucket array) and takes no locks: the owner's lock guards
// every call.
#pragma once

#include "support/lists2.h"

struct hash_index {
	void **buckets;
	uint32 bucket_mask;  // bucket count minus one; the count is a power of two
	size_t link;
};

// buckets holds bucket_count zero-filled pointers, bucket_count a power of two.
void hash_index_init(struct hash_index *index, void **buckets, uint32 bucket_count, size_t link);
void hash_index_insert(struct hash_index *index, uint32 hash, void *element);
// The first element of the hash's chain for which compare gives 0, or null.
void *hash_index_find(const struct hash_index *index, uint32 hash, sll_compare_func compare,
	const void *data);
int32 hash_index_remove(struct hash_index *index, uint32 hash, void *element);

// A hash of a NUL-terminated text or of a number, continued from hash
// (HASH_SEED to start).
#define HASH_SEED 2166136261u
uint32 hash_text(uint32 hash, const char *text);
uint32 hash_int64(uint32 hash, int64 value);
