// The node call failures tests arm, each fired once. Thread-safe.
#include "emul/testing/vfs.h"

#include <atomic>

#include "emul/fault_points.h"

namespace {

// Each kind of node call has its own running count, never reset, and injected fails the call whose
// number equals the armed target, then disarms it.
std::atomic<uint64_t> get_vnode_calls{0}, failing_get_vnode{0};
std::atomic<uint64_t> new_vnode_calls{0}, failing_new_vnode{0};

bool injected(std::atomic<uint64_t> &calls, std::atomic<uint64_t> &failing)
{
	uint64_t call = ++calls;
	if (failing == 0 || call != failing)
		return false;
	failing = 0;
	return true;
}

}  // namespace

void vfs_fail_nth_get_vnode(uint64_t n)
{
	// After 10 calls, n = 3 stores 13, so the third call from now fails.
	failing_get_vnode = n == 0 ? 0 : get_vnode_calls.load() + n;
}

void vfs_fail_nth_new_vnode(uint64_t n)
{
	failing_new_vnode = n == 0 ? 0 : new_vnode_calls.load() + n;
}

bool get_vnode_fails()
{
	return injected(get_vnode_calls, failing_get_vnode);
}

bool new_vnode_fails()
{
	return injected(new_vnode_calls, failing_new_vnode);
}
