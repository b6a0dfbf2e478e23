// The emulated kernel heap: the C library's allocator with a live-block count.
// Thread-safe. The testing build fails the allocations tests arm.
#include "emul/heap.h"

#include <atomic>
#include <cstdlib>

#include "emul/fault_points.h"
#include "host/kernel.h"

static std::atomic<int64_t> live_blocks{0};

int64_t heap_live_blocks()
{
	return live_blocks;
}

void *kmalloc(size_t size)
{
	if (fault_points_live && allocation_fails())
		return nullptr;
	void *block = std::malloc(size == 0 ? 1 : size);
	if (block != nullptr)
		live_blocks++;
	return block;
}

void *kcalloc(size_t count, size_t size)
{
	if (fault_points_live && allocation_fails())
		return nullptr;
	void *block = std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
	if (block != nullptr)
		live_blocks++;
	return block;
}

void *krealloc(void *block, size_t size)
{
	if (fault_points_live && allocation_fails())
		return nullptr;
	void *moved = std::realloc(block, size == 0 ? 1 : size);
	if (moved != nullptr && block == nullptr)
		live_blocks++;
	return moved;
}

void kfree(void *block)
{
	if (block == nullptr)
		return;
	live_blocks--;
	std::free(block);
}
