// Emulated kernel semaphores, atomics, benaphore set-up and sleep. Semaphores are
// counting semaphores on a mutex and condition variable, kept in a table by id;
// deleting one wakes its waiters with B_BAD_SEM_ID, as the kernel does. Every
// node lock is a benaphore with a semaphore of its own, so a folder of a
// thousand bookmarks makes and deletes a thousand of them: deleted semaphores
// are kept for reuse rather than given back to the C library, whose arenas
// make a thread pay for blocks another thread freed, and the table is one
// array by id (emul/id_table.h).
#include "emul/sync.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "emul/id_table.h"
#include "host/kernel.h"

namespace {

struct semaphore {
	std::mutex mutex;  // guards count and deleted while listed or held
	std::condition_variable changed;
	int64_t count = 0;
	bool deleted = false;
	// Guarded by table_mutex: the calls that found the semaphore in the table
	// and have not let go of it yet, and whether it is still in the table. It
	// is reused only once it is out of the table and nobody holds it.
	int32 holders = 0;
	bool listed = false;
};

// Guards table, next_id, every semaphore made, the spare ones and every
// semaphore's holders and listed. Taken before a semaphore's own mutex, never
// while holding it.
std::mutex table_mutex;
id_table<sem_id, semaphore *> table;
std::deque<semaphore> semaphores_made;  // owns them all; a deque never moves them
sem_id next_id = 1;
std::vector<semaphore *> spare_semaphores;
std::atomic<uint64_t> creations{0};
std::atomic<uint64_t> failing_creation{0};
std::atomic<bool> creation_failed{false};
std::atomic<uint64_t> lock_takings{0};  // counted only while a failure is armed
std::atomic<uint64_t> failing_taking{0};
std::atomic<const struct lock *> failing_lock{nullptr};
std::atomic<bool> lock_failed{false};

// Called with table_mutex held: nobody can reach the semaphore any more.
// create_sem sets the count.
void keep_for_reuse(semaphore *sem)
{
	sem->deleted = false;
	spare_semaphores.push_back(sem);
}

// The semaphore of id, held until let_go, or null.
semaphore *hold_sem(sem_id id)
{
	std::lock_guard<std::mutex> guard(table_mutex);
	semaphore **sem = table.find(id);
	if (sem == nullptr)
		return nullptr;
	(*sem)->holders++;
	return *sem;
}

void let_go(semaphore *sem)
{
	std::lock_guard<std::mutex> guard(table_mutex);
	if (--sem->holders == 0 && !sem->listed)
		keep_for_reuse(sem);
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
	std::lock_guard<std::mutex> guard(table_mutex);
	semaphore *sem;
	if (spare_semaphores.empty()) {
		sem = &semaphores_made.emplace_back();
	} else {
		sem = spare_semaphores.back();
		spare_semaphores.pop_back();
	}
	sem->count = count;
	sem->listed = true;
	sem_id id = next_id++;
	table.insert(id, sem);
	return id;
}

// Waiters still holding the semaphore are woken; the last of them to let go
// hands it back for reuse.
int32 delete_sem(sem_id id)
{
	semaphore *sem;
	{
		std::lock_guard<std::mutex> guard(table_mutex);
		semaphore **entry = table.find(id);
		if (entry == nullptr)
			return B_BAD_SEM_ID;
		sem = *entry;
		table.remove(id);
		sem->listed = false;
		if (sem->holders == 0) {
			keep_for_reuse(sem);
			return B_OK;
		}
		sem->holders++;
	}
	{
		std::lock_guard<std::mutex> guard(sem->mutex);
		sem->deleted = true;
		sem->changed.notify_all();
	}
	let_go(sem);
	return B_OK;
}

int32 acquire_sem(sem_id id)
{
	semaphore *sem = hold_sem(id);
	if (sem == nullptr)
		return B_BAD_SEM_ID;
	int32 status = B_OK;
	{
		std::unique_lock<std::mutex> guard(sem->mutex);
		sem->changed.wait(guard, [&] { return sem->deleted || sem->count > 0; });
		if (sem->deleted)
			status = B_BAD_SEM_ID;
		else
			sem->count--;
	}
	let_go(sem);
	return status;
}

int32 release_sem(sem_id id)
{
	semaphore *sem = hold_sem(id);
	if (sem == nullptr)
		return B_BAD_SEM_ID;
	{
		std::lock_guard<std::mutex> guard(sem->mutex);
		sem->count++;
		sem->changed.notify_one();
	}
	let_go(sem);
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
