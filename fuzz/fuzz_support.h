// What the fuzz targets share: a check that stops the run with its reason, so
// libFuzzer keeps the input as a reproducer, and a guard that holds the kernel
// heap to the blocks it had before an input was handled.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "emul/heap.h"

[[noreturn]] inline void fuzz_fail(const char *what, const char *file, int line)
{
	std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line, what);
	std::abort();
}

#define FUZZ_CHECK(condition) ((condition) ? (void)0 : fuzz_fail(#condition, __FILE__, __LINE__))

class heap_guard {
public:
	heap_guard() : blocks_(heap_live_blocks()) {}
	~heap_guard() { FUZZ_CHECK(heap_live_blocks() == blocks_); }
	heap_guard(const heap_guard &) = delete;
	heap_guard &operator=(const heap_guard &) = delete;

private:
	int64_t blocks_;
};
