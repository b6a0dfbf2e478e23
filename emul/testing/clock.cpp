// The test offset of the kernel clock (emul/clock.cpp adds it).
#include "emul/testing/clock.h"

#include <atomic>

#include "emul/fault_points.h"

static std::atomic<int64_t> offset_seconds{0};

void clock_advance(int64_t seconds)
{
	offset_seconds += seconds;
}

void clock_reset()
{
	offset_seconds = 0;
}

int64_t clock_offset_seconds()
{
	return offset_seconds.load();
}
