// Host-side reading for the front ends, on a volume mounted in this process:
// the file manager's predicate built from words, entries found by id, and a
// query read only as far as its folder.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "frontends/volume/search_folders.h"
#include "frontends/volume/volume_query.h"
#include "host/status.h"
#include "helpers/query_fixture.h"
#include "test_support/results_page.h"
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

using volume_child_id_test = volume_test;

// A child is found by its name however its folder changes meanwhile: with
// folders made after it, it stands deep in the listing, and one made and
// removed again and again ahead of it moves it back and forth there.
TEST_F(volume_child_id_test, finds_a_child_by_name_while_others_come_and_go)
{
	const int fillers = 200, churners_count = 2, rounds = 20000;
	ASSERT_EQ(vfs_mkdir(vid, root, "kept", 0755), B_OK);
	int64 kept = lookup(root, "kept");
	ASSERT_NE(kept, 0);
	for (int i = 0; i < fillers; i++)
		ASSERT_EQ(vfs_mkdir(vid, root, ("filler " + std::to_string(i)).c_str(), 0755),
			B_OK);
	std::atomic<bool> looking{true};
	std::vector<std::thread> churners;
	for (int i = 0; i < churners_count; i++)
		churners.emplace_back([&, i] {
			std::string churned = "churned " + std::to_string(i);
			while (looking) {
				vfs_mkdir(vid, root, churned.c_str(), 0755);
				vfs_rmdir(vid, root, churned.c_str());
			}
		});
	int missed = 0;
	for (int round = 0; round < rounds; round++) {
		int64 id = 0;
		if (volume_child_id(vid, root, "kept", &id) != B_OK || id != kept)
			missed++;
	}
	looking = false;
	for (std::thread &churner : churners)
		churner.join();
	EXPECT_EQ(missed, 0) << "of " << rounds;
	for (int i = 0; i < fillers; i++)
		EXPECT_EQ(vfs_rmdir(vid, root, ("filler " + std::to_string(i)).c_str()), B_OK);
	EXPECT_EQ(vfs_rmdir(vid, root, "kept"), B_OK);
}

using volume_run_query_test = query_test;

// Read up to its first entry, a search names the same folder as read to its
// end (which then reuses that folder): with no hits, one, and many sharing
// titles.
TEST_F(volume_run_query_test, one_entry_read_names_the_folder_a_whole_reading_does)
{
	std::vector<page_hit> shared = numbered_hits(12);
	for (page_hit &hit : shared)
		hit.title = "Same title";
	const struct {
		const char *words;
		std::vector<page_hit> hits;
	} pages[] = {{"none", {}}, {"one", numbered_hits(1)}, {"many", shared}};
	search_folders folders(vid);
	for (const auto &page : pages) {
		serve_page(results_page(1, page.hits));
		std::string predicate = bookmark_query_predicate({page.words});
		query_result first = volume_run_query(folders, predicate, nullptr, 1);
		query_result whole = volume_run_query(folders, predicate);
		ASSERT_EQ(first.status, B_OK) << page.words;
		ASSERT_EQ(whole.status, B_OK) << page.words;
		EXPECT_EQ(requests().size(), 1u)
			<< page.words << ": the whole reading searched anew";
		ASSERT_EQ(whole.hits.size(), page.hits.size()) << page.words;
		EXPECT_NE(first.folder, 0) << page.words;
		EXPECT_EQ(first.folder, whole.folder) << page.words;
		EXPECT_EQ(first.dropped, whole.dropped) << page.words;
		ASSERT_EQ(first.hits.size(), std::min<size_t>(1, page.hits.size())) << page.words;
		for (const query_hit &hit : first.hits) {
			EXPECT_EQ(hit.id, whole.hits[0].id) << page.words;
			EXPECT_EQ(hit.folder, whole.folder) << page.words;
			EXPECT_EQ(hit.name, whole.hits[0].name) << page.words;
		}
		std::string name;
		EXPECT_EQ(volume_entry_name(vid, root, first.folder, &name), B_OK) << page.words;
	}
}

}  // namespace
