// Node identifier pool. Identifiers are handed out in increasing order with a
// next-fit search from where the last one ended, so a get normally tests one
// slot; a full pool costs one pass over every slot.
#include "support/vnidpool.h"

#include "host/posix_status.h"

#define BITS_PER_WORD 32

static uint32 slot_of(const struct vnidpool *pool, int64 id)
{
	return (uint32)(id % pool->bitmap_bits);
}

static bool slot_in_use(const struct vnidpool *pool, uint32 slot)
{
	return (pool->bitmap[slot / BITS_PER_WORD] >> (slot % BITS_PER_WORD)) & 1;
}

static void set_slot(struct vnidpool *pool, uint32 slot, bool in_use)
{
	uint32 bit = 1u << (slot % BITS_PER_WORD);
	if (in_use)
		pool->bitmap[slot / BITS_PER_WORD] |= bit;
	else
		pool->bitmap[slot / BITS_PER_WORD] &= ~bit;
}

int32 vnidpool_alloc(struct vnidpool **pool, uint32 size)
{
	if (pool == NULL || size < 2)
		return B_BAD_VALUE;
	// Rounds the capacity up to a multiple of four: a size of 5 gives (5 + 3) & ~3 = 8 slots,
	// which fit in one bitmap word.
	uint32 bits = (size + 3) & ~3u;
	size_t words = (bits + BITS_PER_WORD - 1) / BITS_PER_WORD;
	// Record and bitmap share one block, so the single kfree in vnidpool_free releases both.
	struct vnidpool *p = (struct vnidpool *)kcalloc(1, sizeof(*p) + words * sizeof(uint32));
	if (p == NULL)
		return B_NO_MEMORY;
	if (new_lock(&p->lock, "vnidpool lock") < B_OK) {
		kfree(p);
		return B_NO_MEMORY;
	}
	// Counting from 1 keeps 0 from being handed out; slot 0 is first taken by the identifier equal
	// to the capacity.
	p->next_id = 1;
	p->bitmap = (uint32 *)(p + 1);
	p->bitmap_bits = bits;
	*pool = p;
	kdprintf("vnidpool_alloc: pool @ %p, bitmap @ %p, size %d\n", (void *)p, (void *)p->bitmap,
		(int)bits);
	return B_OK;
}

int32 vnidpool_free(struct vnidpool *pool)
{
	kdprintf("vnidpool_free: pool @ %p\n", (void *)pool);
	if (pool == NULL)
		return B_BAD_VALUE;
	if (acquire_lock(&pool->lock) < B_OK)
		return B_ERROR;
	// A slot still in use causes a warning but does not stop the release.
	for (uint32 slot = 0; slot < pool->bitmap_bits; slot++) {
		if (slot_in_use(pool, slot)) {
			kdprintf("WARNING: vnidpool_free called with vnids still in use!!!\n");
			break;
		}
	}
	free_lock(&pool->lock);
	kfree(pool);
	return B_OK;
}

int32 vnidpool_get(struct vnidpool *pool, int64 *id)
{
	if (pool == NULL)
		return B_BAD_VALUE;
	if (acquire_lock(&pool->lock) < B_OK)
		return B_ERROR;
	// With four slots and 1 to 4 handed out, putting 2 back frees slot 2; the next get tests 5
	// (slot 1, in use), then 6 (slot 2, free) and returns 6.
	for (uint32 tries = 0; slot_in_use(pool, slot_of(pool, pool->next_id)); tries++) {
		// After bitmap_bits steps the search is back at its first slot, still in use, so ENOBUFS
		// stands.
		if (tries == pool->bitmap_bits)
			break;
		pool->next_id++;
	}
	int32 status = ENOBUFS;
	uint32 slot = slot_of(pool, pool->next_id);
	if (!slot_in_use(pool, slot)) {
		set_slot(pool, slot, true);
		*id = pool->next_id++;
		status = B_OK;
	}
	release_lock(&pool->lock);
	return status;
}

int32 vnidpool_put(struct vnidpool *pool, int64 id)
{
	if (pool == NULL)
		return B_BAD_VALUE;
	if (acquire_lock(&pool->lock) < B_OK)
		return B_ERROR;
	int32 status = B_BAD_VALUE;
	uint32 slot = slot_of(pool, id);
	if (slot_in_use(pool, slot)) {
		set_slot(pool, slot, false);
		status = B_OK;
	}
	release_lock(&pool->lock);
	return status;
}
