// The hash index: a thousand keys that differ in one place only, wherever that
// place is, spread over the buckets as the volume's index of 8192 holds them,
// so that a search walks a chain of a few entries; and every element put in is
// found by its key and taken out again.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/status.h"
#include "support/hash_index.h"

namespace {

const uint32 BUCKETS = 8192;
const int KEYS = 1000;
// A random hash puts 1000 keys in about 941 buckets, none holding more than 5.
const int BUCKETS_USED_LEAST = 880;
const int CHAIN_LONGEST = 6;

struct element {
	element *next;
	std::string key;
};

int32 compare_key(const void *e, const void *key)
{
	return static_cast<const element *>(e)->key == static_cast<const char *>(key) ? 0 : 1;
}

struct spread {
	int buckets_used;
	int longest_chain;
};

spread spread_of(void *const *buckets)
{
	spread s = {0, 0};
	for (uint32 b = 0; b < BUCKETS; b++) {
		int chain = 0;
		for (auto *e = static_cast<const element *>(buckets[b]); e != nullptr; e = e->next)
			chain++;
		s.buckets_used += chain > 0;
		s.longest_chain = std::max(s.longest_chain, chain);
	}
	return s;
}

std::string numbered(const char *format, int n)
{
	char text[80];
	std::snprintf(text, sizeof(text), format, n);
	return text;
}

}  // namespace

TEST(hash_index, spreads_texts_that_differ_in_one_place)
{
	const struct {
		const char *place;
		const char *format;
	} cases[] = {
		{"digits that end the first word", "%08d"},
		{"digits that end a title's second word", "Distinct %07d"},
		{"digits that end a numbered name", "One title shared %05d"},
		{"digits that end the third word", "%024d"},
		{"digits that end a URL", "http://unique.example/%d"},
		{"digits that open the text", "%d. chapter"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.place);
		std::vector<void *> buckets(BUCKETS, nullptr);
		hash_index index;
		hash_index_init(&index, buckets.data(), BUCKETS, offsetof(element, next));
		std::vector<element> elements(KEYS);
		for (int n = 0; n < KEYS; n++) {
			elements[n].key = numbered(c.format, n + 1);
			hash_index_insert(&index, hash_text(HASH_SEED, elements[n].key.c_str()),
				&elements[n]);
		}
		spread s = spread_of(buckets.data());
		EXPECT_GE(s.buckets_used, BUCKETS_USED_LEAST);
		EXPECT_LE(s.longest_chain, CHAIN_LONGEST);
		for (element &e : elements) {
			uint32 hash = hash_text(HASH_SEED, e.key.c_str());
			EXPECT_EQ(hash_index_find(&index, hash, compare_key, e.key.c_str()), &e);
			EXPECT_EQ(hash_index_remove(&index, hash, &e), B_OK);
			EXPECT_EQ(hash_index_find(&index, hash, compare_key, e.key.c_str()),
				nullptr);
		}
		EXPECT_EQ(spread_of(buckets.data()).buckets_used, 0);
	}
}

// As the volume keys an entry: its folder's id, then its name.
TEST(hash_index, spreads_one_name_over_many_folders)
{
	std::vector<void *> buckets(BUCKETS, nullptr);
	hash_index index;
	hash_index_init(&index, buckets.data(), BUCKETS, offsetof(element, next));
	std::vector<element> elements(KEYS);
	for (int n = 0; n < KEYS; n++) {
		elements[n].key = "README";
		hash_index_insert(&index, hash_text(hash_int64(HASH_SEED, n + 1), "README"),
			&elements[n]);
	}
	spread s = spread_of(buckets.data());
	EXPECT_GE(s.buckets_used, BUCKETS_USED_LEAST);
	EXPECT_LE(s.longest_chain, CHAIN_LONGEST);
}
