// The points where the testing build of the emulated host (emul/testing/)
// makes a kernel call fail or moves the kernel clock. The shipped build
// compiles each point to nothing, so it carries no way to inject a failure and
// its calls pay nothing for one; the testing build is the same sources built
// with SORVEXFS_FAULT_POINTS, which emul/testing/ defines the points for.
#pragma once

#include <cstdint>

struct lock;

#ifdef SORVEXFS_FAULT_POINTS
bool allocation_fails();
bool sem_creation_fails();
bool lock_taking_fails(const struct lock *l);
bool get_vnode_fails();
bool new_vnode_fails();
int64_t clock_offset_seconds();
#else
inline bool allocation_fails()
{
	return false;
}

inline bool sem_creation_fails()
{
	return false;
}

inline bool lock_taking_fails(const struct lock *)
{
	return false;
}

inline bool get_vnode_fails()
{
	return false;
}

inline bool new_vnode_fails()
{
	return false;
}

inline int64_t clock_offset_seconds()
{
	return 0;
}
#endif
