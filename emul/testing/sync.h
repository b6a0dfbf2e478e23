// Control of the emulated semaphores for tests: make the nth semaphore
// creation from now fail, so lock creation failures can be walked like
// allocation failures, and make the taking of a benaphore fail.
#pragma once

#include <cstdint>

void sem_fail_nth(uint64_t n);  // 0 turns injection off
// True once the armed failure has been handed out (injection is then off).
bool sem_failure_fired();

struct lock;
// Makes the nth taking of any benaphore from now fail, as if its semaphore were
// gone (B_BAD_SEM_ID); 0 turns injection off. lock_fail_next fails the next
// taking of that one lock instead. Either fires once.
void lock_fail_nth(uint64_t n);
void lock_fail_next(const struct lock *l);
bool lock_failure_fired();
