// Intrusive hash index over the list operations: each bucket is a list head, so
// insertion, search and removal are the lists' own, on one short chain.
#include "support/hash_index.h"

#define FNV_PRIME 16777619u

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

uint32 hash_text(uint32 hash, const char *text)
{
	for (const unsigned char *p = (const unsigned char *)text; *p != '\0'; p++)
		hash = (hash ^ *p) * FNV_PRIME;
	return hash;
}

uint32 hash_int64(uint32 hash, int64 value)
{
	uint64 bits = (uint64)value;
	for (int byte = 0; byte < 8; byte++, bits >>= 8)
		hash = (hash ^ (uint32)(bits & 0xFF)) * FNV_PRIME;
	return hash;
}
