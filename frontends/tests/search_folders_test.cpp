// The one record of a mount's search folders: the folder each query returned
// while it stays in the root, the order of their use, the hits a reused folder
// still lacks, and what holds them.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "emul/vfs.h"
#include "frontends/volume/search_folders.h"
#include "helpers/volume_fixture.h"
#include "host/status.h"

namespace {

class search_folders_test : public volume_test {
protected:
	int64 folder(const char *name)
	{
		EXPECT_EQ(vfs_mkdir(vid, root, name, 0755), B_OK) << name;
		return lookup(root, name);
	}
};

TEST_F(search_folders_test, a_predicate_has_its_folder_while_it_is_in_the_root)
{
	search_folders folders(vid);
	int64 a = folder("a");
	EXPECT_EQ(folders.recent("words a"), 0) << "never returned";
	folders.returned("words a", a);
	EXPECT_EQ(folders.recent("words a"), a);
	EXPECT_EQ(folders.recent("other words"), 0);
	ASSERT_EQ(vfs_rmdir(vid, root, "a"), B_OK);
	EXPECT_EQ(folders.recent("words a"), 0) << "gone from the root";
	EXPECT_FALSE(folders.counted(a));
}

// A listing of the root can pass over an entry while others go, so a folder
// is looked up by the name it was made under: the folder of that name must
// be it. One recorded under another's name is taken as gone.
TEST_F(search_folders_test, a_folder_is_found_by_the_name_it_was_made_under)
{
	search_folders folders(vid);
	int64 a = folder("a"), b = folder("b");
	folders.returned("words a", a, "a");
	std::string name;
	EXPECT_TRUE(folders.in_root(a, &name));
	EXPECT_EQ(name, "a");
	EXPECT_EQ(folders.recent("words a"), a);
	folders.returned("words b", b, "a");
	EXPECT_FALSE(folders.in_root(b, &name)) << "the folder named a is another";
	ASSERT_EQ(vfs_rmdir(vid, root, "a"), B_OK);
	int64 again = folder("a");
	EXPECT_NE(again, a);
	EXPECT_EQ(folders.recent("words a"), 0) << "a new folder took the name";
}

TEST_F(search_folders_test, uses_order_the_folders_and_a_reuse_is_told_the_hits_dropped)
{
	search_folders folders(vid);
	int64 a = folder("a"), b = folder("b"), c = folder("c");
	for (int64 id : {a, b, c})
		folders.returned("q" + std::to_string(id), id);
	EXPECT_TRUE(folders.least_recently_used().empty()) << "returned, not yet used";
	EXPECT_EQ(folders.used(a, 7), 7);
	EXPECT_EQ(folders.used(b, 0), 0);
	EXPECT_EQ(folders.used(c, 0), 0);
	EXPECT_EQ(folders.used(a, 0), 7) << "the reuse lacks what the search dropped";
	EXPECT_EQ(folders.least_recently_used(), (std::vector<int64>{b, c, a}));
	EXPECT_TRUE(folders.counted(b));
	folders.forget(b);
	EXPECT_FALSE(folders.counted(b));
	EXPECT_EQ(folders.recent("q" + std::to_string(b)), 0) << "forgotten with its folder";
	EXPECT_EQ(folders.least_recently_used(), (std::vector<int64>{c, a}));
	EXPECT_EQ(folders.used(a, 3), 3) << "a new search tells its own drop";
}

// Removers side by side each take folders of their own: a claimed folder is
// no candidate, and no other remover can claim it, until it is let go of or
// forgotten.
TEST_F(search_folders_test, a_claimed_folder_is_one_removers_alone)
{
	search_folders folders(vid);
	int64 a = folder("a"), b = folder("b");
	for (int64 id : {a, b}) {
		folders.returned("q" + std::to_string(id), id);
		folders.used(id, 0);
	}
	EXPECT_FALSE(folders.claim(folder("c"))) << "never returned";
	ASSERT_TRUE(folders.claim(a));
	EXPECT_FALSE(folders.claim(a)) << "claimed twice";
	EXPECT_EQ(folders.least_recently_used(), (std::vector<int64>{b}));
	folders.unclaim(a);
	EXPECT_EQ(folders.least_recently_used(), (std::vector<int64>{a, b}));
	ASSERT_TRUE(folders.claim(a));
	folders.forget_claimed(a);
	EXPECT_FALSE(folders.claim(a)) << "forgotten";
	EXPECT_EQ(folders.recent("q" + std::to_string(a)), 0);
	folders.forget_claimed(b);
	EXPECT_EQ(folders.recent("q" + std::to_string(b)), b) << "b was never claimed";
}

// A folder forgotten is gone to the record, though a new folder may stand
// under its id: no walk of the root finds it again.
TEST_F(search_folders_test, a_forgotten_folder_is_not_in_the_root)
{
	search_folders folders(vid);
	int64 a = folder("a");
	folders.returned("words a", a);
	std::string name;
	EXPECT_TRUE(folders.in_root(a, &name)) << "found by its listing";
	EXPECT_EQ(name, "a");
	folders.forget(a);
	EXPECT_FALSE(folders.in_root(a, &name));
}

// Node ids are used again: a folder made under the id of one removed starts
// a record of its own, with none of the old folder's words, uses or drops,
// and the remover of the old one, which forgets it after, leaves it be.
TEST_F(search_folders_test, a_folder_made_anew_under_an_old_id_is_a_new_record)
{
	search_folders folders(vid);
	int64 a = folder("a");
	folders.returned("old words", a, "a");
	folders.used(a, 7);
	ASSERT_TRUE(folders.claim(a));
	// Removed, and a search made a folder that took its id (told by its name).
	folders.returned("new words", a, "a");
	folders.forget_claimed(a);
	EXPECT_EQ(folders.recent("old words"), 0);
	EXPECT_EQ(folders.recent("new words"), a);
	EXPECT_FALSE(folders.counted(a));
	EXPECT_EQ(folders.dropped_of(a), 0);
	EXPECT_TRUE(folders.claim(a)) << "not claimed";
}

TEST_F(search_folders_test, holders_are_asked_for_each_node)
{
	std::set<int64> held_ids = {42};
	search_folders folders(vid, [&held_ids](int64 id) { return held_ids.count(id) != 0; });
	EXPECT_TRUE(folders.held(42));
	EXPECT_FALSE(folders.held(43));
	EXPECT_FALSE(search_folders(vid).held(42)) << "no check: nothing is held";
}

}  // namespace
