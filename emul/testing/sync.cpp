// The semaphore creation and benaphore taking failures tests arm, each fired
// once. Thread-safe.
#include "emul/testing/sync.h"

#include <atomic>

#include "emul/fault_points.h"

namespace {

// Creations carry a running number that is never reset, lock takings one restarted by
// lock_fail_nth; the call whose number meets the armed target fails and disarms it.
std::atomic<uint64_t> creations{0};
std::atomic<uint64_t> failing_creation{0};
std::atomic<bool> creation_failed{false};
std::atomic<uint64_t> lock_takings{0};  // counted only while a failure is armed
std::atomic<uint64_t> failing_taking{0};
std::atomic<const struct lock *> failing_lock{nullptr};
std::atomic<bool> lock_failed{false};

}  // namespace

void sem_fail_nth(uint64_t n)
{
	// Cleared before arming, so a failure another thread fires is not wiped.
	creation_failed = false;
	// After 7 creations, n = 2 stores 9, which the second creation from now reaches.
	failing_creation = n == 0 ? 0 : creations.load() + n;
}

bool sem_failure_fired()
{
	return creation_failed;
}

bool sem_creation_fails()
{
	uint64_t call = ++creations;
	if (failing_creation == 0 || call != failing_creation)
		return false;
	failing_creation = 0;
	creation_failed = true;
	return true;
}

void lock_fail_nth(uint64_t n)
{
	lock_failed = false;
	lock_takings = 0;
	failing_taking = n;
}

void lock_fail_next(const struct lock *l)
{
	lock_failed = false;
	failing_lock = l;
}

bool lock_failure_fired()
{
	return lock_failed;
}

bool lock_taking_fails(const struct lock *l)
{
	const struct lock *armed = l;
	// Only the armed lock matches, and of several threads taking it one wins the exchange.
	if (failing_lock.load(std::memory_order_relaxed) != nullptr &&
		failing_lock.compare_exchange_strong(armed, nullptr)) {
		lock_failed = true;
		return true;
	}
	uint64_t nth = failing_taking.load(std::memory_order_relaxed);
	if (nth == 0 || ++lock_takings != nth)
		return false;
	uint64_t expected = nth;
	// Lost if another thread disarmed or changed the target since it was read.
	if (!failing_taking.compare_exchange_strong(expected, 0))
		return false;
	lock_failed = true;
	return true;
}
