// The volume's folders against the plain folder (helpers/plain_folder.h) on
// random workloads: titles with many duplicates, long names that share their
// first 56 characters, titles that look like numbered names, and creation,
// removal, lookup and listing interleaved. Every status, chosen name (and the
// name announced), looked-up id and listed entry must be the plain folder's.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "emul/notify.h"
#include "emul/vfs.h"
#include "host/kernel.h"
#include "host/status.h"
#include "helpers/core_probe.h"
#include "helpers/plain_folder.h"
#include "helpers/query_fixture.h"
#include "test_support/results_page.h"
#include "helpers/volume_fixture.h"

namespace {

const int ROUNDS = 40;
const int STEPS_PER_ROUND = 400;
const int LISTINGS = 3;
const int QUERY_ROUNDS = 12;
const int MAX_PAGE_HITS = 300;

// Names that collide often and in every way numbering can meet.
std::string random_name(std::mt19937 &rng)
{
	// The three bases of 'L' share their first 56 characters but are 56, 59 and 65 long, so they
	// meet once a name is cut to 56 to make room for a number.
	static const std::vector<std::string> bases = {
		"a",
		"Foo",
		"x y",
		std::string(56, 'L'),
		std::string(56, 'L') + "ong",
		std::string(60, 'L') + " tail",
		std::string(69, 'm'),
	};
	std::uniform_int_distribution<int> kind(0, 9);
	std::uniform_int_distribution<size_t> base(0, bases.size() - 1);
	std::uniform_int_distribution<int> number(1, 4);
	switch (kind(rng)) {
	// Looks like a name that numbering made: "Foo" with 2 gives "Foo 00002". A later duplicate of
	// "Foo" may then find its numbered candidate already taken.
	case 0: return bases[base(rng)].substr(0, 56) + " 0000" + std::to_string(number(rng));
	// One character longer than the longest base, to try the length limit from both sides.
	case 1: return std::string(70, 'z');
	case 2: return "once " + std::to_string(rng() % 1000);
	default: return bases[base(rng)];
	}
}

std::string pick(std::mt19937 &rng, const std::vector<std::string> &names)
{
	// The remainder needs a non-empty list, so callers check for that before they pick.
	return names[rng() % names.size()];
}

}  // namespace

// Runs each operation on the volume's folder and on the plain one and compares the outcomes. The
// plain folder knows names only, so ids come from the volume when an entry is made and later
// answers are held against them.
class folder_identity_test : public volume_test {
protected:
	// The id the volume gave each name the plain folder holds.
	std::map<std::string, int64> ids;
	// Keeps the ids of removed entries too, so that look_up can also ask for a node that is gone.
	std::vector<int64> every_id;
	int64 folder = 0;
	plain_folder plain;

	void create(std::mt19937 &rng, const std::string &where)
	{
		std::string name = random_name(rng);
		// 0 makes a file and 1 a folder under a unique name, 2 a file that may turn out to exist
		// already, and 3 a folder through vfs_mkdir, which must be new.
		int how = (int)(rng() % 4);
		bool is_dir = how == 1 || how == 3;
		bool exclusive = how == 3;
		bool make_unique = how < 2;
		std::string chosen;
		int32 expected = plain.create(name, is_dir, exclusive, make_unique, &chosen);
		int64 id = 0;
		// Forgets what earlier steps announced, so the records checked below belong to this
		// creation alone.
		notifications_clear();
		int32 status = exclusive
			? vfs_mkdir(vid, folder, name.c_str(), 0755)
			: probe_create(vid, folder, name.c_str(), is_dir, make_unique, &id);
		ASSERT_EQ(status_name(status), status_name(expected))
			<< where << " create " << name;
		std::vector<notification> sent = notifications_recorded();
		if (status != B_OK) {
			EXPECT_TRUE(sent.empty()) << where << " a refusal announces nothing";
			return;
		}
		// vfs_mkdir hands back no id, so it is looked up under the name the plain folder chose.
		if (exclusive)
			id = lookup(folder, chosen.c_str());
		// A chosen name that is already in ids means the call found an entry instead of making
		// one, so it must return the id recorded when that entry was made.
		auto known = ids.find(chosen);
		if (known != ids.end()) {
			EXPECT_EQ(id, known->second) << where << " the existing entry " << chosen;
			EXPECT_TRUE(sent.empty()) << where << " finding an entry announces nothing";
			return;
		}
		EXPECT_EQ(lookup(folder, chosen.c_str()), id) << where << " made as " << chosen;
		// A creation announces the entry first and then the change to its folder. The size is
		// asserted because the lines below index both records.
		ASSERT_EQ(sent.size(), 2u) << where;
		EXPECT_EQ(sent[0].code, B_ENTRY_CREATED) << where;
		EXPECT_EQ(sent[0].a, folder) << where;
		EXPECT_EQ(sent[0].c, id) << where;
		EXPECT_EQ(sent[0].name, chosen) << where;
		EXPECT_EQ(sent[1].code, B_STAT_CHANGED) << where;
		EXPECT_EQ(sent[1].c, folder) << where;
		ids[chosen] = id;
		every_id.push_back(id);
	}

	void remove(std::mt19937 &rng, const std::string &where)
	{
		// One time in four, or when the folder is empty, the name is random and may not exist, so
		// refusals are compared as well as removals.
		std::string name = plain.children().empty() || rng() % 4 == 0
			? random_name(rng)
			: pick(rng, plain.children());
		int32 expected = plain.remove(name);
		EXPECT_EQ(status_name(vfs_unlink(vid, folder, name.c_str())), status_name(expected))
			<< where << " unlink " << name;
		if (expected == B_OK)
			ids.erase(name);
	}

	void look_up(std::mt19937 &rng, const std::string &where)
	{
		std::string name = random_name(rng);
		auto known = ids.find(name);
		EXPECT_EQ(lookup(folder, name.c_str()), known == ids.end() ? 0 : known->second)
			<< where << " lookup " << name;
		if (every_id.empty())
			return;
		// By id: a live node states itself, a removed one is gone.
		int64 id = every_id[rng() % every_id.size()];
		// ids is keyed by name, so whether an id is still live takes a walk over its values.
		bool live = false;
		for (const auto &entry : ids)
			live = live || entry.second == id;
		vfs_stat st;
		int32 status = vfs_stat_node(vid, id, &st);
		EXPECT_EQ(status_name(status), status_name(live ? B_OK : B_ENTRY_NOT_FOUND))
			<< where << " stat of id " << id;
		if (status == B_OK) {
			EXPECT_EQ(st.ino, id) << where;
		}
	}

	void read(vfs_handle &handle, plain_folder::listing &at, const std::string &where)
	{
		std::string expected;
		bool more = plain.read(at, &expected);
		vfs_entry entry;
		bool end = false;
		ASSERT_EQ(vfs_readdir(vid, handle, &entry, &end), B_OK) << where;
		EXPECT_EQ(!end, more) << where << " position " << at.position;
		if (more && !end) {
			// plain.read has already moved past the entry, so the one compared stood at position -
			// 1: after the first read the position is 1 and the entry was "..", at 0.
			EXPECT_EQ(entry.name, expected) << where << " position " << at.position - 1;
		}
	}
};

TEST_F(folder_identity_test, names_lookups_and_listings_match_the_plain_folder)
{
	for (int round = 0; round < ROUNDS; round++) {
		// The seed depends on the round alone, so the round and step in a failure message lead
		// back to the same workload.
		std::mt19937 rng(round + 1);
		ids.clear();
		every_id.clear();
		plain = plain_folder();
		ASSERT_EQ(probe_create(vid, root, "workload", true, false, &folder), B_OK);
		// Several listings stay open while the folder changes, each at its own place. handles[i]
		// and at[i] must move together, or the comparison means nothing.
		vfs_handle handles[LISTINGS];
		plain_folder::listing at[LISTINGS];
		for (vfs_handle &handle : handles)
			ASSERT_EQ(vfs_opendir(vid, folder, &handle), B_OK);
		for (int step = 0; step < STEPS_PER_ROUND; step++) {
			std::string where =
				"round " + std::to_string(round) + " step " + std::to_string(step);
			int listing = (int)(rng() % LISTINGS);
			// Out of ten steps, on average three create, one removes, one looks up, one rewinds
			// and four read.
			switch (rng() % 10) {
			case 0:
			case 1:
			case 2: create(rng, where); break;
			case 3: remove(rng, where); break;
			case 4: look_up(rng, where); break;
			case 5:
				ASSERT_EQ(vfs_rewinddir(vid, handles[listing]), B_OK);
				at[listing] = plain_folder::listing();
				break;
			default: read(handles[listing], at[listing], where); break;
			}
			// After the first mismatch the two folders differ, and further steps would only report
			// its consequences. The handles are still closed below.
			if (HasFatalFailure() || HasFailure())
				break;
		}
		for (vfs_handle &handle : handles)
			EXPECT_EQ(vfs_closedir(vid, handle), B_OK);
		std::vector<std::string> expected = {"..", "."};
		expected.insert(expected.end(), plain.children().begin(), plain.children().end());
		EXPECT_EQ(list_names(folder), expected) << "round " << round;
		// Empties the root of "workload" so that the next round makes a new folder instead of
		// finding this one with its old entries.
		ASSERT_EQ(probe_unlink_recursive(vid, folder), B_OK);
		if (HasFailure())
			return;
	}
}

// Bookmarks named from a page's titles, last hit first, and the query's listing
// read while bookmarks are removed under it.
using query_identity_test = query_test;

TEST_F(query_identity_test, bookmark_names_and_query_listings_match_the_plain_folder)
{
	remount_with("max_results 1000\nsync_unlink\n");
	for (int round = 0; round < QUERY_ROUNDS; round++) {
		std::mt19937 rng(1000 + round);
		int count = 1 + (int)(rng() % MAX_PAGE_HITS);
		std::vector<page_hit> hits;
		for (int i = 0; i < count; i++) {
			// The cut turns the 70-character name into one of 69, since every creation in the
			// plain folder below has to succeed.
			std::string title = random_name(rng).substr(0, 69);
			std::string url = "http://example.invalid/" + std::to_string(i);
			hits.push_back({url, title, "", ""});
		}
		serve_page(results_page(1, hits));
		plain_folder plain;
		// Children are listed newest first, so making the last hit first leaves the first hit at
		// the head: three hits are made as 2, 1, 0 and listed as 0, 1, 2.
		for (int i = count - 1; i >= 0; i--) {
			std::string chosen;
			ASSERT_EQ(plain.create(hits[i].title, false, false, true, &chosen), B_OK);
		}
		std::string words = "round" + std::to_string(round);
		void *query = nullptr;
		ASSERT_EQ(vfs_open_query(vid, predicate_for(words).c_str(), &query), B_OK);
		int64 folder = lookup(root, words.c_str());
		ASSERT_NE(folder, 0);
		plain_folder::listing at;
		for (int step = 0;; step++) {
			// About one step in three removes a bookmark, which may lie before or after the
			// listing's place, and reads nothing.
			if (rng() % 3 == 0 && !plain.children().empty()) {
				std::string name = pick(rng, plain.children());
				ASSERT_EQ(plain.remove(name), B_OK);
				EXPECT_EQ(vfs_unlink(vid, folder, name.c_str()), B_OK) << name;
				continue;
			}
			std::string expected;
			bool more = plain.read_children(at, &expected);
			vfs_entry entry;
			bool end = false;
			ASSERT_EQ(vfs_read_query(vid, query, &entry, &end), B_OK);
			// Asserted because more alone decides when the loop stops, and entry may be compared
			// only if both sides returned one.
			ASSERT_EQ(!end, more) << "round " << round << " step " << step;
			if (!more)
				break;
			EXPECT_EQ(entry.name, expected) << "round " << round << " step " << step;
		}
		ASSERT_EQ(vfs_close_query(vid, query), B_OK);
		EXPECT_EQ(lookup(root, words.c_str()), 0) << "the folder goes with its query";
		if (HasFailure())
			return;
	}
	remount_with("");
}
