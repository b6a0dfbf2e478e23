// Intrusive hash index over the list operations: each bucket is a list head, so
// insertion, search and removal are the lists' own, on one short chain. Texts
// are hashed a word of eight bytes at a time, not byte by byte: a bookmark's
// name is hashed at each creation.
#include "support/hash_index.h"

#include <string.h>

#define HASH_MULTIPLIER 0x9E3779B97F4A7C15ull
#define FOLD_MULTIPLIER 0xFF51AFD7ED558CCDull
#define FOLD_SHIFT 33

void hash_index_init(struct hash_index *index, void **buckets, uint32 bucket_count, size_t link)
{
	index->buckets = buckets;
	index->bucket_mask = bucket_count - 1;
	index->link = link;
}

static void **bucket_of(const struct hash_index *index, uint32 hash)
{
	return &index->buckets[hash & index->bucket_mask];
}

void hash_index_insert(struct hash_index *index, uint32 hash, void *element)
{
	sll_insert_head(index->link, bucket_of(index, hash), element);
}

void *hash_index_find(const struct hash_index *index, uint32 hash, sll_compare_func compare,
	const void *data)
{
	return sll_find(index->link, *bucket_of(index, hash), compare, data);
}

int32 hash_index_remove(struct hash_index *index, uint32 hash, void *element)
{
	return sll_remove(index->link, bucket_of(index, hash), element);
}

// One multiply and one shift a word, to run the words of a text together.
static uint64 mix(uint64 hash)
{
	hash *= HASH_MULTIPLIER;
	return hash ^ (hash >> 29);
}

// A multiply carries each bit only upwards, so the low bits that pick a bucket
// would not see the last bytes of a word: the digits that end "Distinct
// 0000210" put a thousand such names in 81 of 8192 buckets. The last step
// brings the high bits down and mixes them again.
static uint32 fold(uint64 hash)
{
	hash ^= hash >> FOLD_SHIFT;
	hash *= FOLD_MULTIPLIER;
	hash ^= hash >> FOLD_SHIFT;
	return (uint32)hash;
}

uint32 hash_text(uint32 hash, const char *text)
{
	size_t length = strlen(text);
	uint64 state = mix(hash ^ (uint64)length);
	for (; length >= sizeof(uint64); text += sizeof(uint64), length -= sizeof(uint64)) {
		uint64 word;
		memcpy(&word, text, sizeof(word));
		state = mix(state ^ word);
	}
	if (length > 0) {
		uint64 word = 0;
		memcpy(&word, text, length);
		state = mix(state ^ word);
	}
	return fold(state);
}

uint32 hash_int64(uint32 hash, int64 value)
{
	return fold(mix(hash ^ (uint64)value));
}
