// The emulated kernel heap's live-block count, by which an unmount sees that
// the volume gave back every block it took (failures are armed through
// emul/testing/heap.h in the testing build).
#pragma once

#include <cstdint>

int64_t heap_live_blocks();
