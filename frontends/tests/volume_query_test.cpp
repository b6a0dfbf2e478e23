// Host-side reading for the front ends, on a volume mounted in this process:
// the file manager's predicate built from words, and entries found by id.
#include <gtest/gtest.h>

#include "frontends/volume_query.h"
#include "host/status.h"
#include "helpers/volume_fixture.h"

namespace {

struct predicate_case {
	const char *name;
	std::vector<std::string> words;
	const char *search_text;
};

const predicate_case predicate_cases[] = {
	{"one word", {"kernel"}, "kernel"},
	{"words joined by one space", {"kernel", "module"}, "kernel module"},
	{"quote escaped", {"say \"hi\""}, "say \\\"hi\\\""},
	{"backslash escaped", {"a\\b"}, "a\\\\b"},
	{"stars kept", {"*x*"}, "*x*"},
};

TEST(bookmark_query_predicate, puts_the_escaped_words_between_the_stars)
{
	for (const predicate_case &row : predicate_cases)
		EXPECT_EQ(bookmark_query_predicate(row.words),
			std::string("((name==\"*") + row.search_text +
				"*\")&&(BEOS:TYPE==\"application/x-vnd.Be-bookmark\"))")
			<< row.name;
}

using volume_entry_name_test = volume_test;

TEST_F(volume_entry_name_test, finds_a_child_by_its_id_and_not_the_dot_entries)
{
	int64 readme = lookup(root, "README");
	ASSERT_NE(readme, 0);
	std::string name;
	EXPECT_EQ(volume_entry_name(vid, root, readme, &name), B_OK);
	EXPECT_EQ(name, "README");
	// "." and ".." of the root carry the root's id, yet name no entry of it.
	EXPECT_EQ(volume_entry_name(vid, root, root, &name), B_ENTRY_NOT_FOUND);
	EXPECT_EQ(volume_entry_name(vid, root, 4999, &name), B_ENTRY_NOT_FOUND);
}

}  // namespace
