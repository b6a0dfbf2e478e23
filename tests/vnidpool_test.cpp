// The node identifier pool: capacity rounding, increasing identifiers, next-fit
// search past a full map, slot reuse by larger identifiers, and the warnings.
#include <gtest/gtest.h>

#include "emul/debug_log.h"
#include "emul/heap.h"
#include "emul/testing/heap.h"
#include "emul/sync.h"
#include "emul/testing/sync.h"
#include "host/status.h"
#include "support/vnidpool.h"

// Takes a node identifier pool through creation, handing out, giving back and destruction,
// checking status codes, the pool's own fields and the debug log. An identifier occupies the slot
// given by its remainder modulo the capacity, and the expected numbers follow from that. Tests
// that read the log clear it just before vnidpool_free, so a matching line comes from that call.
static bool pool_warned()
{
	return debug_log_contains("WARNING: vnidpool_free called with vnids still in use!!!\n");
}

TEST(vnidpool, refuses_bad_arguments)
{
	vnidpool *pool = nullptr;
	EXPECT_EQ(vnidpool_alloc(nullptr, 8), B_BAD_VALUE);
	EXPECT_EQ(vnidpool_alloc(&pool, 0), B_BAD_VALUE);
	EXPECT_EQ(vnidpool_alloc(&pool, 1), B_BAD_VALUE);
	EXPECT_EQ(pool, nullptr);
	int64 id;
	EXPECT_EQ(vnidpool_get(nullptr, &id), B_BAD_VALUE);
	EXPECT_EQ(vnidpool_put(nullptr, 1), B_BAD_VALUE);
	debug_log_keep(true);  // the lines are read back
	debug_log_clear();
	EXPECT_EQ(vnidpool_free(nullptr), B_BAD_VALUE);
	EXPECT_TRUE(debug_log_contains("vnidpool_free: pool @ (nil)\n"));
}

TEST(vnidpool, rounds_capacity_up_to_a_multiple_of_four)
{
	// 5000 stays as asked, so a capacity need not be a power of two; 2 and 5 grow to the next
	// multiple.
	const struct {
		uint32 asked, capacity;
	} cases[] = {{2, 4}, {5, 8}, {8, 8}, {5000, 5000}};
	for (auto c : cases) {
		vnidpool *pool = nullptr;
		ASSERT_EQ(vnidpool_alloc(&pool, c.asked), B_OK);
		EXPECT_EQ(pool->bitmap_bits, c.capacity) << c.asked;
		EXPECT_EQ((void *)pool->bitmap, (void *)(pool + 1)) << "the map follows the record";
		EXPECT_EQ(vnidpool_free(pool), B_OK);
	}
}

TEST(vnidpool, full_pool_and_reuse_of_a_given_back_slot)
{
	vnidpool *pool = nullptr;
	ASSERT_EQ(vnidpool_alloc(&pool, 5), B_OK);
	for (int64 expected = 1; expected <= 8; expected++) {
		int64 id = 0;
		ASSERT_EQ(vnidpool_get(pool, &id), B_OK);
		EXPECT_EQ(id, expected);
	}
	int64 id = 0;
	EXPECT_EQ(vnidpool_get(pool, &id), B_HOST_ENOBUFS);
	// The failed search still moved the counter one full round of 8 slots, from 9 to 17.
	EXPECT_EQ(pool->next_id, 17);
	ASSERT_EQ(vnidpool_put(pool, 3), B_OK);
	ASSERT_EQ(vnidpool_get(pool, &id), B_OK);
	// The search resumes at 17: slots 1 and 2 are taken, and 19 % 8 = 3 is the slot just given
	// back.
	EXPECT_EQ(id, 19);
	EXPECT_EQ(pool->next_id, 20);
	for (int64 given : {1, 2, 4, 5, 6, 7, 8, 19})
		EXPECT_EQ(vnidpool_put(pool, given), B_OK);
	debug_log_keep(true);  // the lines are read back
	debug_log_clear();
	EXPECT_EQ(vnidpool_free(pool), B_OK);
	EXPECT_FALSE(pool_warned());
}

TEST(vnidpool, put_tests_only_the_slot)
{
	vnidpool *pool = nullptr;
	ASSERT_EQ(vnidpool_alloc(&pool, 5000), B_OK);
	int64 id = 0;
	for (int i = 0; i < 3; i++)
		ASSERT_EQ(vnidpool_get(pool, &id), B_OK);
	EXPECT_EQ(vnidpool_put(pool, 5003), B_OK) << "5003 shares the slot of 3";
	// Slot 3 is already clear through 5003, so the identifier really handed out is now refused.
	EXPECT_EQ(vnidpool_put(pool, 3), B_BAD_VALUE);
	EXPECT_EQ(vnidpool_put(pool, 2), B_OK);
	EXPECT_EQ(vnidpool_put(pool, 2), B_BAD_VALUE);
	EXPECT_EQ(vnidpool_put(pool, 4), B_BAD_VALUE) << "never handed out";
	debug_log_keep(true);  // the lines are read back
	debug_log_clear();
	// An identifier still in use brings a warning but does not make the free fail.
	EXPECT_EQ(vnidpool_free(pool), B_OK);
	EXPECT_TRUE(pool_warned()) << "identifier 1 is still in use";
	int warnings = 0;
	for (const std::string &line : debug_log_lines())
		warnings += line.find("WARNING") != std::string::npos;
	EXPECT_EQ(warnings, 1);
}

TEST(vnidpool, creation_failures_leave_nothing)
{
	int64_t blocks = heap_live_blocks();
	int64_t sems = sem_live_count();
	vnidpool *pool = nullptr;
	heap_fail_nth(1);
	EXPECT_EQ(vnidpool_alloc(&pool, 8), B_NO_MEMORY);
	// Now the semaphore fails instead of the heap, so the pool's memory must be released for the
	// block count to match.
	sem_fail_nth(1);
	EXPECT_EQ(vnidpool_alloc(&pool, 8), B_NO_MEMORY);
	EXPECT_EQ(pool, nullptr);
	EXPECT_EQ(heap_live_blocks(), blocks);
	EXPECT_EQ(sem_live_count(), sems);
}
