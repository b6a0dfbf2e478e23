// Emulated kernel semaphores, atomics, benaphore set-up and sleep. Semaphores are
// counting semaphores kept in a table by id under one mutex; deleting one wakes
// its waiters with B_BAD_SEM_ID, as the kernel does. Every node lock is a
// benaphore with a semaphore of its own, so a folder of a thousand bookmarks
// makes and deletes a thousand of them, and almost none is ever waited on: a
// semaphore is only its count in the table (one array by id,
// emul/id_table.h), and gets a condition variable only once a thread waits on
// it. Condition variables no longer waited on are kept for reuse.
#include "emul/sync.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "emul/fault_points.h"
#include "emul/id_table.h"
#include "host/kernel.h"

namespace {

// Where the threads waiting on one semaphore sleep. It stays with the
// semaphore until the semaphore is deleted and the last of them has woken.
struct sleepers {
	std::condition_variable changed;
	int32 count = 0;  // threads asleep or waking
	bool deleted = false;  // their semaphore is gone
};

struct semaphore {
	int64_t count;
	struct sleepers *sleepers;  // null until a thread waits
};

// Guards everything below up to the atomics, and every sleepers record.
std::mutex table_mutex;
id_table<sem_id, semaphore> table;
sem_id next_id = 1;
std::deque<sleepers> sleepers_made;  // owns them all; a deque never moves them
std::vector<sleepers *> spare_sleepers;

// Called with table_mutex held.
sleepers *sleepers_of(semaphore *sem)
{
	if (sem->sleepers == nullptr) {
		if (spare_sleepers.empty()) {
			sem->sleepers = &sleepers_made.emplace_back();
		} else {
			sem->sleepers = spare_sleepers.back();
			spare_sleepers.pop_back();
		}
	}
	return sem->sleepers;
}

// Called with table_mutex held, once nobody sleeps there or can come to.
void keep_for_reuse(sleepers *s)
{
	s->deleted = false;
	spare_sleepers.push_back(s);
}

}  // namespace

int64_t sem_live_count()
{
	std::lock_guard<std::mutex> guard(table_mutex);
	return (int64_t)table.size();
}

sem_id create_sem(int32 count, const char *)
{
	if (fault_points_live && sem_creation_fails())
		return B_NO_MEMORY;
	std::lock_guard<std::mutex> guard(table_mutex);
	sem_id id = next_id++;
	table.insert(id, semaphore{count, nullptr});
	return id;
}

// The sleepers are woken; the last of them to leave hands their record back.
int32 delete_sem(sem_id id)
{
	std::lock_guard<std::mutex> guard(table_mutex);
	semaphore *sem = table.find(id);
	if (sem == nullptr)
		return B_BAD_SEM_ID;
	sleepers *s = sem->sleepers;
	table.remove(id);
	if (s == nullptr)
		return B_OK;
	if (s->count == 0) {
		keep_for_reuse(s);
		return B_OK;
	}
	s->deleted = true;
	s->changed.notify_all();
	return B_OK;
}

// The semaphore's place in the table moves as others come and go: it is found
// again after every sleep.
int32 acquire_sem(sem_id id)
{
	std::unique_lock<std::mutex> guard(table_mutex);
	semaphore *sem = table.find(id);
	if (sem == nullptr)
		return B_BAD_SEM_ID;
	while (sem->count <= 0) {
		sleepers *s = sleepers_of(sem);
		s->count++;
		s->changed.wait(guard);
		s->count--;
		if (s->deleted) {
			if (s->count == 0)
				keep_for_reuse(s);
			return B_BAD_SEM_ID;
		}
		sem = table.find(id);
	}
	sem->count--;
	return B_OK;
}

int32 release_sem(sem_id id)
{
	std::lock_guard<std::mutex> guard(table_mutex);
	semaphore *sem = table.find(id);
	if (sem == nullptr)
		return B_BAD_SEM_ID;
	sem->count++;
	if (sem->sleepers != nullptr && sem->sleepers->count > 0)
		sem->sleepers->changed.notify_one();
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

int32 acquire_lock(struct lock *l)
{
	if (fault_points_live && lock_taking_fails(l))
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
