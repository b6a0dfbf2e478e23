// Kernel time in whole seconds since the epoch, shifted by the test offset.
#include "emul/clock.h"

#include <atomic>
#include <ctime>

#include "host/kernel.h"

static std::atomic<int64_t> offset_seconds{0};

void clock_advance(int64_t seconds)
{
	offset_seconds += seconds;
}

void clock_reset()
{
	offset_seconds = 0;
}

int32 ktime(int32 *out)
{
	int32 now = (int32)(std::time(nullptr) + offset_seconds.load());
	if (out != nullptr)
		*out = now;
	return now;
}
