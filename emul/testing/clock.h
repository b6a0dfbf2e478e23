// The emulated kernel clock for tests: wall time plus an offset that tests move
// forward, so time windows can be crossed without sleeping.
#pragma once

#include <cstdint>

void clock_advance(int64_t seconds);
void clock_reset();
