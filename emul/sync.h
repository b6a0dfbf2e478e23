// Control of the emulated semaphores for tests: make the nth semaphore
// creation from now fail, so lock creation failures can be walked like
// allocation failures, and count the semaphores that still exist.
#pragma once

#include <cstdint>

void sem_fail_nth(uint64_t n);  // 0 turns injection off
// True once the armed failure has been handed out (injection is then off).
bool sem_failure_fired();
int64_t sem_live_count();
