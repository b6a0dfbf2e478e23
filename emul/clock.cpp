// Kernel time in whole seconds since the epoch; the testing build shifts it by
// the offset tests set (emul/testing/clock.h).
#include <ctime>

#include "emul/fault_points.h"
#include "host/kernel.h"

int32 ktime(int32 *out)
{
	int32 now = (int32)(std::time(nullptr) + clock_offset_seconds());
	if (out != nullptr)
		*out = now;
	return now;
}
