// The intrusive lists: one record on two lists through two link fields, the loop
// guard of find, and the edge cases of removal and the tail operations.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "emul/debug_log.h"
#include "host/status.h"
#include "support/lists2.h"

namespace {

// Each link field threads the record onto one list, so the same item can sit on two at once
// without a separate node. Removing it from one list must not write the other field.
struct item {
	int value;
	item *first_next;
	item *second_next;
};

// Byte offsets of the link fields. The sll_ calls take one as their first argument, and it alone
// decides which of the two lists a call walks or changes.
const size_t FIRST = offsetof(item, first_next);
const size_t SECOND = offsetof(item, second_next);

// Zero means a match, as in strcmp; any other result makes the search go on.
int32 compare_value(const void *element, const void *data)
{
	return static_cast<const item *>(element)->value == *static_cast<const int *>(data) ? 0 : 1;
}

int compare_calls = 0;

// Never matches, and counts its calls so a test can tell whether the search compared anything. The
// counter is shared, so a test resets it first.
int32 count_calls(const void *, const void *)
{
	compare_calls++;
	return 1;
}

// Follows the links until null, so it must only be given a list that ends; a looped one would grow
// the vector without limit.
std::vector<int> values(size_t link, item *head)
{
	std::vector<int> out;
	for (item *i = head; i != nullptr; i = static_cast<item *>(sll_next(link, i)))
		out.push_back(i->value);
	return out;
}

// A chain of n items whose values are 1..n, linked through the first field.
std::vector<item> chain(int n)
{
	// The vector gets its full size before any address is taken, and returning it keeps the same
	// buffer, so the links stay valid. Copying the vector would leave the copy's links pointing
	// into the source.
	std::vector<item> items(n);
	for (int i = 0; i < n; i++)
		items[i] = item{i + 1, i + 1 < n ? &items[i + 1] : nullptr, nullptr};
	return items;
}

const char LOOP_WARNING[] = "sll_find: WARNING: 5000 nodes to search ??? looks more of a loop.\n";

}  // namespace

TEST(lists, one_record_on_two_lists)
{
	item a{1, nullptr, nullptr}, b{2, nullptr, nullptr}, c{3, nullptr, nullptr};
	item *first = nullptr, *second = nullptr;
	for (item *i : {&a, &b, &c})
		ASSERT_EQ(sll_insert_head(FIRST, &first, i), B_OK);
	// Only c and a join the second list. Inserting at the head reverses the order, giving 1, 3. So
	// a is last on the first list but first on the second, which makes its removal below a real
	// check of independence.
	for (item *i : {&c, &a})
		ASSERT_EQ(sll_insert_head(SECOND, &second, i), B_OK);
	EXPECT_EQ(values(FIRST, first), (std::vector<int>{3, 2, 1}));
	EXPECT_EQ(values(SECOND, second), (std::vector<int>{1, 3}));
	ASSERT_EQ(sll_remove(FIRST, &first, &a), B_OK);
	EXPECT_EQ(values(FIRST, first), (std::vector<int>{3, 2}));
	EXPECT_EQ(values(SECOND, second), (std::vector<int>{1, 3}))
		<< "the other list is untouched";
	EXPECT_EQ(sll_next(FIRST, nullptr), nullptr);
	EXPECT_EQ(sll_insert_head(FIRST, nullptr, &a), B_BAD_VALUE);
	EXPECT_EQ(sll_insert_head(FIRST, &first, nullptr), B_BAD_VALUE);
}

TEST(lists, find_guards_against_loops)
{
	compare_calls = 0;
	EXPECT_EQ(sll_find(FIRST, nullptr, count_calls, nullptr), nullptr);
	EXPECT_EQ(compare_calls, 0);

	// The guard trips once 5001 nodes have been compared without a match. A match on the 5001st is
	// still returned, one on the 5002nd is never reached, and 5001 misses warn even though the
	// list ends there.
	const struct {
		const char *name;
		int length;
		int sought;
		bool found;
		bool warned;
	} cases[] = {
		{"5001 items, last matches", 5001, 5001, true, false},
		{"5002 items, last matches", 5002, 5002, false, true},
		{"5001 items, none matches", 5001, 0, false, true},
		{"5000 items, none matches", 5000, 0, false, false},
	};
	for (const auto &c : cases) {
		std::vector<item> items = chain(c.length);
		// Clearing matters as much as keeping: a warning left by an earlier row would satisfy the
		// check for this one.
		debug_log_keep(true);  // the lines are read back
		debug_log_clear();
		void *found = sll_find(FIRST, &items[0], compare_value, &c.sought);
		EXPECT_EQ(found != nullptr, c.found) << c.name;
		EXPECT_EQ(debug_log_contains(LOOP_WARNING), c.warned) << c.name;
	}
	// The item is its own successor and 8 never equals its 7, so only the guard can end this
	// search.
	item loop{7, nullptr, nullptr};
	loop.first_next = &loop;
	int missing = 8;
	debug_log_keep(true);  // the lines are read back
	debug_log_clear();
	EXPECT_EQ(sll_find(FIRST, &loop, compare_value, &missing), nullptr);
	EXPECT_TRUE(debug_log_contains(LOOP_WARNING));
}

TEST(lists, remove_cases)
{
	std::vector<item> items = chain(3);
	item *head = &items[0];
	item stranger{9, nullptr, nullptr};
	item *empty = nullptr;
	// An empty list is a bad value, whereas a stranger to a list with entries is merely not found.
	EXPECT_EQ(sll_remove(FIRST, &empty, &stranger), B_BAD_VALUE);
	EXPECT_EQ(sll_remove(FIRST, &head, nullptr), B_BAD_VALUE);
	EXPECT_EQ(sll_remove(FIRST, nullptr, &items[0]), B_BAD_VALUE);
	EXPECT_EQ(sll_remove(FIRST, &head, &stranger), B_ENTRY_NOT_FOUND);
	EXPECT_EQ(values(FIRST, head), (std::vector<int>{1, 2, 3}));
	EXPECT_EQ(sll_remove(FIRST, &head, &items[0]), B_OK);
	EXPECT_EQ(head, &items[1]) << "the successor becomes the head";
	EXPECT_EQ(items[0].first_next, nullptr);
	EXPECT_EQ(sll_remove(FIRST, &head, &items[2]), B_OK);
	EXPECT_EQ(items[1].first_next, nullptr) << "the one before the last is cut";
	EXPECT_EQ(values(FIRST, head), (std::vector<int>{2}));
}

TEST(lists, tail_operations)
{
	std::vector<item> items = chain(3);
	item *head = &items[0];
	EXPECT_EQ(sll_dequeue_tail(FIRST, nullptr), nullptr);
	EXPECT_EQ(sll_dequeue_tail(FIRST, &head), &items[2]);
	EXPECT_EQ(sll_dequeue_tail(FIRST, &head), &items[1]);
	EXPECT_EQ(sll_dequeue_tail(FIRST, &head), &items[0]);
	EXPECT_EQ(head, nullptr);
	EXPECT_EQ(sll_dequeue_tail(FIRST, &head), nullptr);

	// Starts with a link to items[1]. Were it kept, the list would run on past its new tail.
	item linked{4, &items[1], nullptr};
	debug_log_keep(true);  // the lines are read back
	debug_log_clear();
	ASSERT_EQ(sll_insert_tail(FIRST, &head, &items[2]), B_OK);
	ASSERT_EQ(sll_insert_tail(FIRST, &head, &linked), B_OK);
	EXPECT_EQ(linked.first_next, nullptr) << "a stale link is cleared";
	EXPECT_TRUE(debug_log_contains("->next NOT NULL\n"));
	EXPECT_EQ(values(FIRST, head), (std::vector<int>{3, 4}));
	EXPECT_EQ(sll_insert_tail(FIRST, nullptr, &linked), B_BAD_VALUE);
}
