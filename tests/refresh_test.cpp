// Refresh in place through the host's ioctl on a search folder: the page served
// again has changed, and the folder follows it without being made anew. Kept
// hits keep their node and name with new attributes, new hits come as creation
// names them, gone ones are removed with one removal notice each, the listing
// follows the new page; a refresh that fails leaves the folder as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "emul/notify.h"
#include "emul/testing/clock.h"
#include "emul/vfs.h"
#include "fs/fs_entry.h"
#include "host/kernel.h"
#include "host/status.h"
#include "helpers/core_probe.h"
#include "helpers/query_fixture.h"
#include "test_support/results_page.h"

namespace {

page_hit hit_of(const std::string &key, const std::string &title)
{
	std::string url = "http://refresh.example/" + key;
	return {url, title, url + "/cached", ""};
}

struct bookmark_view {
	int64 id;
	std::string name;
	std::string title;
	int32 order;
};

}  // namespace

class refresh_test : public query_test {
protected:
	// The search folder of the words, filled from the page.
	int64 search(const std::string &words, const std::vector<page_hit> &hits)
	{
		serve_page(results_page(1, hits));
		std::vector<vfs_entry> entries;
		EXPECT_EQ(run_query(predicate_for(words), &entries), B_OK);
		return lookup(root, words.c_str());
	}

	int32 refresh(int64 folder, sorvexfs_refresh_counts *counts)
	{
		return vfs_ioctl(vid, folder, SORVEXFS_IOCTL_REFRESH, counts, sizeof(*counts));
	}

	int32 order_attr(int64 id)
	{
		int32 order = 0;
		size_t length = sizeof(order);
		EXPECT_EQ(vfs_read_attr(vid, id, "SORVEX:order", B_INT32_TYPE, &order, &length, 0),
			B_OK);
		return order;
	}

	// The folder's bookmarks in listing order.
	std::vector<bookmark_view> bookmarks(int64 folder)
	{
		std::vector<bookmark_view> views;
		for (const vfs_entry &e : list_entries(folder))
			if (e.name != "." && e.name != "..")
				views.push_back({e.ino, e.name, string_attr(e.ino, "META:title"),
					order_attr(e.ino)});
		return views;
	}
};

TEST_F(refresh_test, follows_the_changed_page_in_place)
{
	int64 folder = search("zucchini",
		{hit_of("a", "Alpha"), hit_of("b", "Beta"), hit_of("c", "Gamma"),
			hit_of("d", "Delta")});
	ASSERT_NE(folder, 0);
	std::map<std::string, int64> before;
	for (const bookmark_view &b : bookmarks(folder))
		before[b.name] = b.id;
	ASSERT_EQ(before.size(), 4u);

	// b and d gone; c first now with a new title; a second; e and a second
	// "Alpha" new.
	serve_page(results_page(1,
		{hit_of("c", "Gamma, revised"), hit_of("a", "Alpha"), hit_of("e", "Epsilon"),
			hit_of("f", "Alpha")}));
	notifications_keep(true);
	notifications_clear();
	sorvexfs_refresh_counts counts;
	ASSERT_EQ(refresh(folder, &counts), B_OK);
	notifications_keep(false);
	EXPECT_EQ(counts.kept, 2);
	EXPECT_EQ(counts.added, 2);
	EXPECT_EQ(counts.removed, 2);
	EXPECT_EQ(counts.dropped, 0);

	std::vector<bookmark_view> after = bookmarks(folder);
	ASSERT_EQ(after.size(), 4u);
	EXPECT_EQ(after[0].id, before["Gamma"]) << "kept: same node";
	EXPECT_EQ(after[0].name, "Gamma") << "kept: same name";
	EXPECT_EQ(after[0].title, "Gamma, revised");
	EXPECT_EQ(after[0].order, 1);
	EXPECT_EQ(after[1].id, before["Alpha"]);
	EXPECT_EQ(after[1].order, 2);
	EXPECT_EQ(after[2].name, "Epsilon");
	EXPECT_EQ(after[2].order, 3);
	EXPECT_EQ(after[3].name, "Alpha 00001") << "a new hit is named as creation names it";
	EXPECT_EQ(string_attr(after[3].id, "META:url"), "http://refresh.example/f");
	EXPECT_EQ(lookup(folder, "Beta"), 0);
	EXPECT_EQ(lookup(folder, "Delta"), 0);

	std::vector<int64> removed;
	for (const notification &n : notifications_recorded())
		if (n.code == B_ENTRY_REMOVED && n.a == folder)
			removed.push_back(n.c);
	EXPECT_EQ(removed, (std::vector<int64>{before["Beta"], before["Delta"]}))
		<< "one removal notice for each gone hit, and none else";
	std::map<int64, std::vector<std::string>> changed;
	for (const notification &n : notifications_recorded())
		if (n.code == B_ATTR_CHANGED)
			changed[n.c].push_back(n.name);
	EXPECT_EQ(changed[before["Alpha"]], (std::vector<std::string>{"SORVEX:order"}))
		<< "a kept bookmark announces only what changed";
	EXPECT_EQ(changed[before["Gamma"]],
		(std::vector<std::string>{"META:title", "SORVEX:order"}));
}

TEST_F(refresh_test, a_failed_refresh_leaves_the_folder_as_it_was)
{
	int64 folder = search("kelp", {hit_of("a", "Alpha"), hit_of("b", "Beta")});
	ASSERT_NE(folder, 0);
	std::vector<bookmark_view> before = bookmarks(folder);
	const struct {
		const char *name;
		std::string response;
		int32 status;
	} cases[] = {
		{"server error", "HTTP/1.0 500 Internal Server Error\r\n\r\n", B_NO_MEMORY},
		{"not a results page", http_ok("<html><head>nothing</head></html>"), B_BAD_VALUE},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		serve({loopback_script::whole(c.response)});
		sorvexfs_refresh_counts counts;
		EXPECT_EQ(refresh(folder, &counts), c.status)
			<< status_name(refresh(folder, &counts));
		std::vector<bookmark_view> after = bookmarks(folder);
		ASSERT_EQ(after.size(), before.size());
		for (size_t n = 0; n < after.size(); n++) {
			EXPECT_EQ(after[n].id, before[n].id);
			EXPECT_EQ(after[n].name, before[n].name);
			EXPECT_EQ(after[n].title, before[n].title);
		}
	}
}

// A bookmark whose hit is gone but whose removal is refused keeps its old hit:
// it stays as a left-over entry, before the page's, and takes no place in the
// page order, whatever place its old hit had.
TEST_F(refresh_test, a_bookmark_that_cannot_be_removed_stays_before_the_page)
{
	int64 folder =
		search("reef", {hit_of("b", "Beta"), hit_of("a", "Alpha"), hit_of("c", "Gamma")});
	ASSERT_NE(folder, 0);
	int64 beta = lookup(folder, "Beta");
	ASSERT_EQ(probe_mark_builtin(vid, beta), B_OK);
	serve_page(results_page(1,
		{hit_of("a", "Alpha"), hit_of("c", "Gamma"), hit_of("d", "Delta")}));
	sorvexfs_refresh_counts counts;
	ASSERT_EQ(refresh(folder, &counts), B_OK);
	EXPECT_EQ(counts.removed, 0);
	EXPECT_EQ(counts.kept, 2);
	EXPECT_EQ(counts.added, 1);
	std::vector<std::string> names;
	for (const bookmark_view &b : bookmarks(folder))
		names.push_back(b.name);
	EXPECT_EQ(names, (std::vector<std::string>{"Beta", "Alpha", "Gamma", "Delta"}));
	EXPECT_EQ(order_attr(beta), 1) << "the left-over bookmark keeps its old hit";
}

// A listing open across a refresh goes on to its end without an error.
TEST_F(refresh_test, an_open_listing_reads_on_across_a_refresh)
{
	int64 folder =
		search("moss", {hit_of("a", "Alpha"), hit_of("b", "Beta"), hit_of("c", "Gamma")});
	vfs_handle listing;
	ASSERT_EQ(vfs_opendir(vid, folder, &listing), B_OK);
	vfs_entry entry;
	bool end = false;
	ASSERT_EQ(vfs_readdir(vid, listing, &entry, &end), B_OK);
	ASSERT_EQ(vfs_readdir(vid, listing, &entry, &end), B_OK);
	serve_page(results_page(1, {hit_of("c", "Gamma"), hit_of("d", "Delta")}));
	sorvexfs_refresh_counts counts;
	ASSERT_EQ(refresh(folder, &counts), B_OK);
	int read = 0;
	while (read < 10) {
		ASSERT_EQ(vfs_readdir(vid, listing, &entry, &end), B_OK);
		if (end)
			break;
		read++;
	}
	EXPECT_TRUE(end);
	EXPECT_EQ(vfs_closedir(vid, listing), B_OK);
}

TEST_F(refresh_test, only_a_search_folder_refreshes)
{
	int64 folder = search("fjord", {hit_of("a", "Alpha")});
	ASSERT_EQ(vfs_mkdir(vid, root, "by hand", 0755), B_OK);
	int64 by_hand = lookup(root, "by hand");
	sorvexfs_refresh_counts counts;
	EXPECT_EQ(refresh(by_hand, &counts), B_BAD_VALUE);
	EXPECT_EQ(refresh(lookup(folder, "Alpha"), &counts), B_BAD_VALUE);
	EXPECT_EQ(refresh(root, &counts), B_BAD_VALUE);
	EXPECT_EQ(vfs_ioctl(vid, folder, SORVEXFS_IOCTL_REFRESH + 1, &counts, sizeof(counts)),
		B_BAD_VALUE);
	EXPECT_EQ(vfs_ioctl(vid, folder, SORVEXFS_IOCTL_REFRESH, &counts, sizeof(counts) - 1),
		B_BAD_VALUE);
	EXPECT_EQ(vfs_ioctl(vid, folder, SORVEXFS_IOCTL_REFRESH, nullptr, 0), B_OK);
}

// A refresh starts the reuse window again: it searched anew.
TEST_F(refresh_test, a_refreshed_folder_is_reused_for_a_new_window)
{
	int64 folder = search("owls", {hit_of("a", "Alpha")});
	clock_advance(200);
	sorvexfs_refresh_counts counts;
	ASSERT_EQ(refresh(folder, &counts), B_OK);
	size_t requests_before = requests().size();
	clock_advance(200);
	std::vector<vfs_entry> entries;
	ASSERT_EQ(run_query(predicate_for("owls"), &entries), B_OK);
	EXPECT_EQ(requests().size(), requests_before) << "reused, 400 s after it was made";
	ASSERT_EQ(entries.size(), 1u);
	EXPECT_EQ(entries[0].pino, folder);
}
