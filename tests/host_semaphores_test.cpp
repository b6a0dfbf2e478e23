// The emulated kernel's semaphores as a file system sees them: ids handed out
// in turn, counts, a deletion that wakes every waiter with B_BAD_SEM_ID and
// leaves the id dead, and semaphores made after deletions (which reuse the
// records of the deleted ones) starting afresh, even while the waiters of a
// deleted one are still waking.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "emul/sync.h"
#include "emul/testing/sync.h"
#include "host/kernel.h"

namespace {

// Long enough for a started thread to be waiting in acquire_sem; a waiter
// that is late only makes a test weaker, never wrong.
const auto settle = std::chrono::milliseconds(20);

struct waiters {
	std::vector<std::thread> threads;
	std::vector<int32> statuses;

	waiters(sem_id id, int count) : statuses(count, 1)
	{
		for (int i = 0; i < count; i++)
			threads.emplace_back([this, id, i] { statuses[i] = acquire_sem(id); });
		std::this_thread::sleep_for(settle);
	}

	std::vector<int32> join()
	{
		for (std::thread &t : threads)
			t.join();
		return statuses;
	}
};

TEST(host_semaphores, a_deletion_wakes_every_waiter_and_the_id_stays_dead)
{
	int64_t live = sem_live_count();
	sem_id id = create_sem(0, "waited on");
	ASSERT_GT(id, 0);
	waiters w(id, 3);
	EXPECT_EQ(delete_sem(id), B_OK);
	EXPECT_EQ(w.join(), std::vector<int32>(3, B_BAD_SEM_ID));
	EXPECT_EQ(acquire_sem(id), B_BAD_SEM_ID);
	EXPECT_EQ(release_sem(id), B_BAD_SEM_ID);
	EXPECT_EQ(delete_sem(id), B_BAD_SEM_ID);
	EXPECT_EQ(sem_live_count(), live);
}

// A semaphore deleted with a count left, or with waiters, does not lend that
// count or those waiters to the ones made after it.
TEST(host_semaphores, one_made_after_deletions_starts_with_its_own_count)
{
	int64_t live = sem_live_count();
	for (int round = 0; round < 20; round++) {
		sem_id full = create_sem(3, "count left");
		ASSERT_GT(full, 0);
		EXPECT_EQ(acquire_sem(full), B_OK);
		sem_id waited = create_sem(0, "waiters left");
		ASSERT_EQ(waited, full + 1) << "ids are handed out in turn";
		waiters before(waited, 2);
		EXPECT_EQ(delete_sem(full), B_OK);
		EXPECT_EQ(delete_sem(waited), B_OK);
		// Made at once, while the waiters of `waited` may still be waking.
		sem_id fresh[2] = {create_sem(0, "fresh"), create_sem(1, "fresh")};
		EXPECT_EQ(fresh[0], waited + 1);
		EXPECT_EQ(fresh[1], waited + 2);
		waiters blocked(fresh[0], 1);
		EXPECT_EQ(before.join(), std::vector<int32>(2, B_BAD_SEM_ID));
		EXPECT_EQ(delete_sem(fresh[0]), B_OK);
		EXPECT_EQ(blocked.join(), std::vector<int32>(1, B_BAD_SEM_ID)) << "it met no count";
		EXPECT_EQ(acquire_sem(fresh[1]), B_OK) << "its own count of one";
		waiters passing(fresh[1], 1);
		EXPECT_EQ(release_sem(fresh[1]), B_OK);
		EXPECT_EQ(passing.join(), std::vector<int32>(1, B_OK)) << "a release lets it pass";
		EXPECT_EQ(delete_sem(fresh[1]), B_OK);
		EXPECT_EQ(sem_live_count(), live);
	}
}

// A creation armed to fail takes no id and leaves no semaphore.
TEST(host_semaphores, a_failed_creation_takes_no_id)
{
	int64_t live = sem_live_count();
	sem_id first = create_sem(0, "before");
	sem_fail_nth(1);
	EXPECT_EQ(create_sem(0, "fails"), B_NO_MEMORY);
	EXPECT_TRUE(sem_failure_fired());
	sem_id next = create_sem(0, "after");
	EXPECT_EQ(next, first + 1);
	EXPECT_EQ(sem_live_count(), live + 2);
	EXPECT_EQ(delete_sem(first), B_OK);
	EXPECT_EQ(delete_sem(next), B_OK);
	EXPECT_EQ(sem_live_count(), live);
}

// Many threads make, take, give and delete semaphores at once, each its own:
// every call answers for its own semaphore alone.
TEST(host_semaphores, threads_making_and_deleting_at_once_keep_to_their_own)
{
	int64_t live = sem_live_count();
	std::atomic<int> wrong{0};
	std::vector<std::thread> threads;
	for (int t = 0; t < 6; t++)
		threads.emplace_back([&wrong, t] {
			for (int round = 0; round < 500; round++) {
				sem_id id = create_sem(t % 3, "own");
				if (id <= 0) {
					wrong++;
					continue;
				}
				for (int taken = 0; taken < t % 3; taken++)
					if (acquire_sem(id) != B_OK)
						wrong++;
				if (release_sem(id) != B_OK || acquire_sem(id) != B_OK ||
					delete_sem(id) != B_OK || release_sem(id) != B_BAD_SEM_ID)
					wrong++;
			}
		});
	for (std::thread &t : threads)
		t.join();
	EXPECT_EQ(wrong, 0);
	EXPECT_EQ(sem_live_count(), live);
}

}  // namespace
