// The emulated kernel heap: the C library's allocator with a failure that tests
// can arm for exactly one allocation, and a live-block count. Thread-safe.
#include "emul/heap.h"

#include <atomic>
#include <cstdlib>

#include "host/kernel.h"

static std::atomic<uint64_t> allocation_calls{0};
static std::atomic<uint64_t> failing_call{0};  // 0: none armed
static std::atomic<bool> failure_fired{false};
static std::atomic<int64_t> live_blocks{0};

void heap_fail_nth(uint64_t n)
{
	failure_fired = false;
	failing_call = n == 0 ? 0 : allocation_calls.load() + n;
}

bool heap_failure_fired()
{
	return failure_fired;
}

uint64_t heap_allocations()
{
	return allocation_calls;
}

int64_t heap_live_blocks()
{
	return live_blocks;
}

// Counts the call and tells whether it is the one armed to fail.
static bool allocation_fails()
{
	uint64_t call = ++allocation_calls;
	uint64_t armed = failing_call.load();
	if (armed == 0 || call != armed)
		return false;
	failing_call = 0;
	failure_fired = true;
	return true;
}

void *kmalloc(size_t size)
{
	if (allocation_fails())
		return nullptr;
	void *block = std::malloc(size == 0 ? 1 : size);
	if (block != nullptr)
		live_blocks++;
	return block;
}

void *kcalloc(size_t count, size_t size)
{
	if (allocation_fails())
		return nullptr;
	void *block = std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
	if (block != nullptr)
		live_blocks++;
	return block;
}

void *krealloc(void *block, size_t size)
{
	if (allocation_fails())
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
