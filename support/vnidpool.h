// Node identifier pool: 64-bit identifiers from an ever-growing counter, each
// occupying the slot (identifier modulo capacity) of an in-use bitmap that lies
// in the same allocation as the record. The pool lock guards every field and is
// the innermost lock of the system: nothing else is taken while it is held.
#pragma once

#include "host/kernel.h"

struct vnidpool {
	struct lock lock;
	int64 next_id;
	uint32 *bitmap;
	uint32 bitmap_bits;
};

int32 vnidpool_alloc(struct vnidpool **pool, uint32 size);
int32 vnidpool_free(struct vnidpool *pool);
int32 vnidpool_get(struct vnidpool *pool, int64 *id);
int32 vnidpool_put(struct vnidpool *pool, int64 id);
