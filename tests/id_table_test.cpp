// The emulated host's table by id (semaphores, vnodes) against a plain map, on
// random insertions, removals and lookups of ids drawn as the host draws them
// (in turn, with some kept long; from a small pool) and as it never does (all
// on one slot, anywhere in the 64-bit range), through growth and wrap-around.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <ostream>
#include <random>
#include <vector>

#include "emul/id_table.h"

namespace {

struct id_source {
	const char *name;
	std::function<int64_t(std::mt19937_64 &, int64_t turn)> draw;
};

const id_source id_sources[] = {
	{"in_turn", [](std::mt19937_64 &, int64_t turn) { return turn; }},
	{"small_pool", [](std::mt19937_64 &random, int64_t) { return (int64_t)(random() % 5000); }},
	{"one_slot",
		[](std::mt19937_64 &random, int64_t) { return (int64_t)(random() % 64) * 65536; }},
	{"anywhere", [](std::mt19937_64 &random, int64_t) { return (int64_t)random(); }},
	{"extremes",
		[](std::mt19937_64 &random, int64_t) {
			const int64_t ends[] = {std::numeric_limits<int64_t>::min(),
				std::numeric_limits<int64_t>::max(), 0, -1, 1, 1023, 1024};
			// Wraps round at the ends, as unsigned arithmetic does.
			return (int64_t)((uint64_t)ends[random() % 7] + random() % 3 - 1);
		}},
};

void PrintTo(const id_source &source, std::ostream *out)
{
	*out << source.name;
}

class id_table_test : public ::testing::TestWithParam<id_source> {};

// Each round inserts ids not yet present, removes present and absent ones and
// looks up both, then checks size and every value the plain map holds. Removal
// runs are sometimes long, so the table empties and refills.
TEST_P(id_table_test, answers_as_a_plain_map_does)
{
	std::mt19937_64 random(20261222);
	id_table<int64_t, int64_t> table;
	std::map<int64_t, int64_t> plain;
	int64_t turn = 1;
	for (int round = 0; round < 300 && !HasFailure(); round++) {
		bool filling = random() % 3 != 0;
		int steps = (int)(random() % 200);
		for (int step = 0; step < steps; step++) {
			int64_t id = GetParam().draw(random, turn++);
			if (filling && plain.count(id) == 0) {
				int64_t value = (int64_t)random();
				EXPECT_NE(table.insert(id, value), nullptr);
				plain[id] = value;
			}
			// Remove a present id half the time, one drawn the other half.
			int64_t gone = id;
			if (!plain.empty() && random() % 2 == 0) {
				auto it = plain.begin();
				std::advance(it, (long)(random() % plain.size()));
				gone = it->first;
			}
			if (!filling || random() % 4 == 0) {
				table.remove(gone);
				plain.erase(gone);
			}
			int64_t probe = GetParam().draw(random, turn + (int64_t)(random() % 3000));
			int64_t *found = table.find(probe);
			auto expected = plain.find(probe);
			ASSERT_EQ(found != nullptr, expected != plain.end()) << probe;
			if (found != nullptr) {
				EXPECT_EQ(*found, expected->second) << probe;
			}
		}
		ASSERT_EQ(table.size(), plain.size());
		for (const auto &entry : plain) {
			int64_t *found = table.find(entry.first);
			ASSERT_NE(found, nullptr) << entry.first;
			EXPECT_EQ(*found, entry.second) << entry.first;
		}
	}
	table.clear();
	EXPECT_EQ(table.size(), 0u);
	for (const auto &entry : plain)
		EXPECT_EQ(table.find(entry.first), nullptr);
}

INSTANTIATE_TEST_SUITE_P(ids, id_table_test, ::testing::ValuesIn(id_sources),
	[](const ::testing::TestParamInfo<id_source> &info) { return info.param.name; });

}  // namespace
