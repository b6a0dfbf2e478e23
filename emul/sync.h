// The count of the emulated semaphores that still exist, by which tests see
// that a volume deleted every one it made (failures are armed through
// emul/testing/sync.h in the testing build).
#pragma once

#include <cstdint>

int64_t sem_live_count();
