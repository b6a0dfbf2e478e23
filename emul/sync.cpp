// Emulated kernel semaphores, atomics, benaphore set-up and sleep. Semaphores are
// counting semaphores on a mutex and condition variable, kept in a table by id;
// deleting one wakes its waiters with B_BAD_SEM_ID, as the kernel does.
#include "emul/sync.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "host/kernel.h"

namespace {

struct semaphore {
	std::mutex mutex;
	std::condition_variable changed;
	int64_t count = 0;
	bool deleted = false;
};

std::mutex table_mutex;  // guards table and next_id
std::unordered_map<sem_id, std::shared_ptr<semaphore>> table;
sem_id next_id = 1;
std::atomic<uint64_t> creations{0};
std::atomic<uint64_t> failing_creation{0};
std::atomic<bool> creation_failed{false};
std::atomic<uint64_t> lock_takings{0};  // counted only while a failure is armed
std::atomic<uint64_t> failing_taking{0};
std::atomic<const struct lock *> failing_lock{nullptr};
std::atomic<bool> lock_failed{false};

std::shared_ptr<semaphore> find_sem(sem_id id)
{
	std::lock_guard<std::mutex> guard(table_mutex);
	auto it = table.find(id);
	return it == table.end() ? nullptr : it->second;
}

}  // namespace

void sem_fail_nth(uint64_t n)
{
	creation_failed = false;
	failing_creation = n == 0 ? 0 : creations.load() + n;
}

bool sem_failure_fired()
{
	return creation_failed;
}

int64_t sem_live_count()
{
	std::lock_guard<std::mutex> guard(table_mutex);
	return (int64_t)table.size();
}

sem_id create_sem(int32 count, const char *)
{
	uint64_t call = ++creations;
	if (failing_creation != 0 && call == failing_creation) {
		failing_creation = 0;
		creation_failed = true;
		return B_NO_MEMORY;
	}
	auto sem = std::make_shared<semaphore>();
	sem->count = count;
	std::lock_guard<std::mutex> guard(table_mutex);
	sem_id id = next_id++;
	table.emplace(id, std::move(sem));
	return id;
}

int32 delete_sem(sem_id id)
{
	std::shared_ptr<semaphore> sem;
	{
		std::lock_guard<std::mutex> guard(table_mutex);
		auto it = table.find(id);
		if (it == table.end())
			return B_BAD_SEM_ID;
		sem = it->second;
		table.erase(it);
	}
	std::lock_guard<std::mutex> guard(sem->mutex);
	sem->deleted = true;
	sem->changed.notify_all();
	return B_OK;
}

int32 acquire_sem(sem_id id)
{
	std::shared_ptr<semaphore> sem = find_sem(id);
	if (sem == nullptr)
		return B_BAD_SEM_ID;
	std::unique_lock<std::mutex> guard(sem->mutex);
	sem->changed.wait(guard, [&] { return sem->deleted || sem->count > 0; });
	if (sem->deleted)
		return B_BAD_SEM_ID;
	sem->count--;
	return B_OK;
}

int32 release_sem(sem_id id)
{
	std::shared_ptr<semaphore> sem = find_sem(id);
	if (sem == nullptr)
		return B_BAD_SEM_ID;
	std::lock_guard<std::mutex> guard(sem->mutex);
	sem->count++;
	sem->changed.notify_one();
	return B_OK;
}

int32 atomic_add(int32 *value, int32 delta)
{
	return __atomic_fetch_add(value, delta, __ATOMIC_SEQ_CST);
}

int32 atomic_or(int32 *value, int32 bits)
{
	return __atomic_fetch_or(value, bits, __ATOMIC_SEQ_CST);
}

int32 atomic_get(int32 *value)
{
	return __atomic_load_n(value, __ATOMIC_SEQ_CST);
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

namespace {

bool lock_taking_fails(const struct lock *l)
{
	const struct lock *armed = l;
	if (failing_lock.load(std::memory_order_relaxed) != nullptr &&
		failing_lock.compare_exchange_strong(armed, nullptr)) {
		lock_failed = true;
		return true;
	}
	uint64_t nth = failing_taking.load(std::memory_order_relaxed);
	if (nth == 0 || ++lock_takings != nth)
		return false;
	uint64_t expected = nth;
	if (!failing_taking.compare_exchange_strong(expected, 0))
		return false;
	lock_failed = true;
	return true;
}

}  // namespace

int32 acquire_lock(struct lock *l)
{
	if (lock_taking_fails(l))
		return B_BAD_SEM_ID;
	if (atomic_add(&l->c, -1) <= 0)
		return acquire_sem(l->s);
	return B_OK;
}

void release_lock(struct lock *l)
{
	if (atomic_add(&l->c, 1) < 0)
		release_sem(l->s);
}

// The count starts at 1 so the first taker passes without the semaphore.
int32 new_lock(struct lock *l, const char *name)
{
	l->s = create_sem(0, name);
	if (l->s < B_OK)
		return l->s;
	l->c = 1;
	return B_OK;
}

int32 free_lock(struct lock *l)
{
	return delete_sem(l->s);
}

void snooze(int64 microseconds)
{
	std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
}
