// Kernel time in whole seconds since the epoch; the testing build shifts it by
// the offset tests set (emul/testing/clock.h).
#include <ctime>

#include "emul/fault_points.h"
#include "host/kernel.h"

int32 ktime(int32 *out)
{
	int64_t offset = fault_points_live ? clock_offset_seconds() : 0;
	int32 now = (int32)(std::time(nullptr) + offset);
	if (out != nullptr)
		*out = now;
	return now;
}
