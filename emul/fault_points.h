// The points where the testing build of the emulated host (emul/testing/)
// makes a kernel call fail or moves the kernel clock. The testing build is the
// same sources built with SORVEXFS_FAULT_POINTS, and emul/testing/ defines the
// points; the shipped build never calls them (each call stands behind
// fault_points_live, a constant), so it carries no way to inject a failure
// and its calls pay nothing for one.
#pragma once

#include <cstdint>

#ifdef SORVEXFS_FAULT_POINTS
constexpr bool fault_points_live = true;
#else
constexpr bool fault_points_live = false;
#endif

struct lock;

bool allocation_fails();
bool sem_creation_fails();
bool lock_taking_fails(const struct lock *l);
bool get_vnode_fails();
bool new_vnode_fails();
int64_t clock_offset_seconds();
