// The allocation failure tests arm for exactly one allocation. Thread-safe.
#include "emul/testing/heap.h"

#include <atomic>

#include "emul/fault_points.h"

static std::atomic<uint64_t> allocation_calls{0};
static std::atomic<uint64_t> failing_call{0};  // 0: none armed
static std::atomic<bool> failure_fired{false};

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

// Counts the call and tells whether it is the one armed to fail.
bool allocation_fails()
{
	uint64_t call = ++allocation_calls;
	uint64_t armed = failing_call.load();
	if (armed == 0 || call != armed)
		return false;
	failing_call = 0;
	failure_fired = true;
	return true;
}
