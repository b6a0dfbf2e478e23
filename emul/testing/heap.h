// Control of the emulated kernel heap for tests: make exactly the nth
// allocation from now fail, and count allocations, so a test can walk every
// allocation of a path and see (emul/heap.h) that nothing leaked.
#pragma once

#include <cstdint>

// n = 1 fails the next allocation, 2 the one after it; 0 turns injection off.
void heap_fail_nth(uint64_t n);
// True once the armed failure has been handed out (injection is then off).
bool heap_failure_fired();
uint64_t heap_allocations();
