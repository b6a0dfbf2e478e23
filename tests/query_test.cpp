// Queries end to end through the emulated host against a loopback search
// service: the predicate the volume serves, the request it sends, the folder of
// bookmarks it makes, reuse within the window, failures that leave nothing,
// and deletion when the last query closes.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "emul/testing/clock.h"
#include "emul/debug_log.h"
#include "emul/heap.h"
#include "emul/testing/heap.h"
#include "emul/modules.h"
#include "emul/notify.h"
#include "host/kernel.h"
#include "host/status.h"
#include "helpers/core_probe.h"
#include "helpers/host_reads.h"
#include "helpers/query_fixture.h"
#include "test_support/results_page.h"

namespace {

// Each letter that may match either case is written as a pair such as [aA], and the apostrophe
// carries a backslash inside the predicate itself, so the search words have to be decoded from
// this form before they are sent or used as a name.
const char TEMPLATE_PREDICATE[] =
	"((name==\"*[aA][nN][yY] [qQ][uU][eE][sS][tT][iI][oO][nN] [yY][oO][uU]\\'[dD] "
	"[lL][iI][kK][eE] [tT][oO] [aA][sS][kK] [sS][oO][rR][vV][eE][xX] ?*\")&&"
	"(BEOS:TYPE==\"application/x-vnd.Be-bookmark\"))";

// Takes words that are already form-encoded. The whole request is compared as one string, so
// header order, the bare \n line ends and num=50 are all part of what the tests pin down.
std::string request_for(const std::string &encoded_words)
{
	return "GET /search?hl=en&ie=UTF-8&oe=UTF-8&num=50&q=" + encoded_words +
		" HTTP/1.0\nUser-Agent: SorvexFS/0.1\nAccept: */*\n\n";
}

// Copies the bytes in host order, so it reads little-endian values correctly on a little-endian
// host. A value of any other size gives 0, which cannot pass for an order number below, since
// those start at 7.
int32 le32(const bytes &value)
{
	int32 number = 0;
	if (value.size() == 4)
		std::memcpy(&number, value.data(), 4);
	return number;
}

}  // namespace

TEST_F(query_test, template_predicate_runs_a_search)
{
	serve_page(results_page(1, numbered_hits(3)));
	std::vector<vfs_entry> entries;
	ASSERT_EQ(run_query(TEMPLATE_PREDICATE, &entries), B_OK);
	ASSERT_EQ(requests().size(), 1u);
	// A space becomes '+', the apostrophe goes out as it is, and the question mark becomes %3F.
	// The surrounding stars of the pattern are not part of the words.
	EXPECT_EQ(requests()[0], request_for("any+question+you'd+like+to+ask+sorvex+%3F"));
	int64 folder = lookup(root, "any question you'd like to ask sorvex ?");
	ASSERT_NE(folder, 0);
	// Places 0 and 1 hold ".." and ".", so index 2 is the first real entry of the root.
	EXPECT_EQ(list_names(root)[2], "any question you'd like to ask sorvex ?");
	ASSERT_EQ(entries.size(), 3u);
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(entries[i].name, "Hit " + std::to_string(i + 1)) << "page order";
		EXPECT_EQ(entries[i].pino, folder);
		// The name starts 26 bytes into the record and ends with a NUL, hence 27 plus its length:
		// "Hit 1" gives 32.
		EXPECT_EQ(entries[i].reclen, 27 + entries[i].name.size());
	}
	EXPECT_EQ(list_names(folder),
		(std::vector<std::string>{"..", ".", "Hit 1", "Hit 2", "Hit 3"}));
}

TEST_F(query_test, bookmark_attributes_in_slot_order)
{
	// The three hits carry both extra links, only the similar link, and neither. The page numbers
	// its hits from 7, so the expected orders are 7, 8 and 9 and cannot be mistaken for list
	// positions.
	std::vector<page_hit> hits = {
		{"http://a.example.invalid/x", "<b>A/B</b> &amp; C",
			"http://cache.example.invalid/a", "http://similar.example.invalid/a"},
		{"http://b.example.invalid/", "Plain", "", "http://similar.example.invalid/b"},
		{"http://c.example.invalid/", "Bare", "", ""},
	};
	serve_page(results_page(7, hits));
	notifications_clear();
	std::vector<vfs_entry> entries;
	ASSERT_EQ(run_query(predicate_for("words"), &entries), B_OK);
	ASSERT_EQ(entries.size(), 3u);
	EXPECT_EQ(entries[0].name, "A_B & C") << "a '/' cannot stand in a name";

	// A link the hit lacks leaves no empty attribute behind: its slot is skipped and the later
	// names move up, as SORVEX:similar_url does for hit 1.
	const struct {
		size_t hit;
		std::vector<std::string> names;
	} cases[] = {
		{0,
			{"BEOS:TYPE", "META:title", "META:url", "META:keyw", "SORVEX:order",
				"SORVEX:cache_url", "SORVEX:similar_url"}},
		{1,
			{"BEOS:TYPE", "META:title", "META:url", "META:keyw", "SORVEX:order",
				"SORVEX:similar_url"}},
		{2, {"BEOS:TYPE", "META:title", "META:url", "META:keyw", "SORVEX:order"}},
	};
	for (const auto &c : cases) {
		std::vector<std::string> names;
		for (const vfs_entry &e : list_attrs(vid, entries[c.hit].ino))
			names.push_back(e.name);
		EXPECT_EQ(names, c.names) << "hit " << c.hit;
		EXPECT_EQ(le32(read_whole_attr(vid, entries[c.hit].ino, "SORVEX:order",
				  0x4C4F4E47)),
			7 + (int32)c.hit);
		// The keywords are the words of the query, the same on every bookmark, while the URL comes
		// from the hit itself.
		EXPECT_EQ(string_attr(entries[c.hit].ino, "META:keyw"), "words");
		EXPECT_EQ(string_attr(entries[c.hit].ino, "META:url"), hits[c.hit].url);
	}
	// The title keeps the slash that the entry name had to replace with '_'. Both have lost the
	// <b> tags and had &amp; decoded.
	EXPECT_EQ(string_attr(entries[0].ino, "META:title"), "A/B & C");
	EXPECT_EQ(string_attr(entries[0].ino, "SORVEX:cache_url"),
		"http://cache.example.invalid/a");
	uint32 type = 0;
	int64 size = 0;
	ASSERT_EQ(vfs_stat_attr(vid, entries[0].ino, "SORVEX:order", &type, &size), B_OK);
	EXPECT_EQ(type, 0x4C4F4E47u);
	EXPECT_EQ(size, 4);

	// One change notice per attribute, in slot order, after the entry's creation.
	std::vector<std::string> announced;
	// Field c of an attribute notice is the node it concerns. Picking hit 1 also shows that a
	// missing cache link is not announced.
	for (const notification &n : notifications_recorded())
		if (n.code == B_ATTR_CHANGED && n.c == entries[1].ino)
			announced.push_back(n.name);
	// BEOS:TYPE is listed among the attributes but sends no change notice, so the sequence starts
	// at META:title.
	EXPECT_EQ(announced,
		(std::vector<std::string>{"META:title", "META:url", "META:keyw", "SORVEX:order",
			"SORVEX:similar_url"}));
}

TEST_F(query_test, words_are_form_encoded_in_the_request)
{
	// A slash is sent as %2F but dropped from the folder name, so "x/y/z" gives "xyz". This
	// differs from a bookmark's name, where the slash turns into '_'. Quotes and backslashes stay
	// in the folder name.
	const struct {
		const char *name;
		std::string words;
		std::string encoded;
		std::string folder;
	} cases[] = {
		{"ampersand and space", "a&b c", "a%26b+c", "a&b c"},
		{"slash", "x/y/z", "x%2Fy%2Fz", "xyz"},
		{"quote and backslash", "say \"hi\" \\o/", "say+%22hi%22+%5Co%2F",
			"say \"hi\" \\o"},
		{"unreserved marks", "~user's (1).txt", "~user's+(1).txt", "~user's (1).txt"},
	};
	for (const auto &c : cases) {
		serve_page(results_page(1, numbered_hits(1)));
		ASSERT_EQ(run_query(predicate_for(c.words)), B_OK) << c.name;
		// The count is expected to be 1 in every round, not a running total, because serve_page is
		// called anew for each case. The words differ each time, so no round can reuse an earlier
		// folder.
		ASSERT_EQ(requests().size(), 1u) << c.name;
		EXPECT_EQ(requests()[0], request_for(c.encoded)) << c.name;
		EXPECT_NE(lookup(root, c.folder.c_str()), 0) << c.name;
	}
}

TEST_F(query_test, long_words_name_the_folder_by_their_first_69_characters)
{
	std::string words(80, 'w');
	serve_page(results_page(1, numbered_hits(1)));
	std::vector<vfs_entry> entries;
	ASSERT_EQ(run_query(predicate_for(words), &entries), B_OK);
	EXPECT_NE(lookup(root, words.substr(0, 69).c_str()), 0);
	ASSERT_EQ(entries.size(), 1u);
	EXPECT_EQ(string_attr(entries[0].ino, "META:keyw"), words) << "the search keeps them whole";
	// These 70 characters share their first 69 with the earlier words, so both searches want the
	// same folder name. They are still different searches: reuse goes by the whole words, not by
	// the shortened name.
	std::string other = words.substr(0, 69) + "x";
	ASSERT_EQ(run_query(predicate_for(other)), B_OK);
	// On a clash the base is cut further, to 56 characters, before the six characters of " 00001"
	// are added, which makes 62 in all.
	EXPECT_NE(lookup(root, (words.substr(0, 56) + " 00001").c_str()), 0);
}

TEST_F(query_test, predicates_that_are_not_served)
{
	// A predicate that is not recognised is no error: the query opens with B_OK and has no
	// entries. The match is exact, so one changed letter case in the fixed parts or a single
	// trailing space is enough to miss. Text made only of stars counts as empty.
	const struct {
		const char *name;
		std::string predicate;
	} cases[] = {
		{"different case in the prefix",
			"((NAME==\"*x*\")&&(BEOS:TYPE==\"application/x-vnd.Be-bookmark\"))"},
		{"different case in the suffix",
			"((name==\"*x*\")&&(BEOS:TYPE==\"application/x-vnd.be-bookmark\"))"},
		{"text after the end", predicate_for("x") + " "},
		{"empty search text",
			"((name==\"*\")&&(BEOS:TYPE==\"application/x-vnd.Be-bookmark\"))"},
		{"only stars", "((name==\"**\")&&(BEOS:TYPE==\"application/x-vnd.Be-bookmark\"))"},
		{"three stars",
			"((name==\"***\")&&(BEOS:TYPE==\"application/x-vnd.Be-bookmark\"))"},
		{"cut short", "((name==\"*x"},
		{"empty", ""},
	};
	std::vector<std::string> listing = list_names(root);
	for (const auto &c : cases) {
		std::vector<vfs_entry> entries;
		EXPECT_EQ(run_query(c.predicate, &entries), B_OK) << c.name;
		EXPECT_TRUE(entries.empty()) << c.name;
	}
	EXPECT_TRUE(requests().empty()) << "no search was made";
	EXPECT_EQ(list_names(root), listing);
	void *cookie = nullptr;
	// Only a null predicate is refused outright, unlike the empty string above, which opens as an
	// empty query.
	EXPECT_EQ(vfs_open_query(vid, nullptr, &cookie), B_BAD_VALUE);
}

TEST_F(query_test, two_case_pairs_and_lower_case_share_a_folder)
{
	serve_page(results_page(1, numbered_hits(2)));
	// Case pairs and plain letters are mixed here, and both spellings decode to "kernel". The
	// second query therefore finds the first one's folder, and a single request serves both.
	ASSERT_EQ(
		run_query(
			"((name==\"*[kK][eE][rR]nel*\")&&(BEOS:TYPE==\"application/x-vnd.Be-bookmark\"))"),
		B_OK);
	ASSERT_EQ(run_query(predicate_for("kernel")), B_OK);
	EXPECT_EQ(requests().size(), 1u);
}

TEST_F(query_test, reuse_within_the_window_and_a_new_folder_after_it)
{
	serve_page(results_page(1, numbered_hits(2)));
	std::vector<vfs_entry> first, again, late;
	ASSERT_EQ(run_query(predicate_for("cats"), &first), B_OK);
	int64 folder = lookup(root, "cats");
	// The window includes its last second: an age of exactly 300 still reuses, and the same node
	// numbers show that nothing was made again.
	clock_advance(300);
	ASSERT_EQ(run_query(predicate_for("cats"), &again), B_OK);
	EXPECT_EQ(requests().size(), 1u) << "the 300th second still reuses";
	ASSERT_EQ(again.size(), first.size());
	for (size_t i = 0; i < first.size(); i++)
		EXPECT_EQ(again[i].ino, first[i].ino);
	// The folder is now 301 seconds old but was last reused one second ago. The new search shows
	// that reuse does not extend the window, which runs from when the folder was made.
	clock_advance(1);
	ASSERT_EQ(run_query(predicate_for("cats"), &late), B_OK);
	EXPECT_EQ(requests().size(), 2u);
	// The expired folder stays and keeps its plain name, so the new one has to take the numbered
	// name.
	EXPECT_EQ(lookup(root, "cats"), folder);
	int64 numbered = lookup(root, "cats 00001");
	ASSERT_NE(numbered, 0);
	ASSERT_EQ(late.size(), 2u);
	EXPECT_EQ(late[0].pino, numbered);
}

// The reuse setting moves the window's end; none at all searches every time.
TEST_F(query_test, reuse_setting_sets_the_window)
{
	serve_page(results_page(1, numbered_hits(2)));
	// The end of the window is inclusive for any length: 10 seconds later reuses, 11 does not.
	// Zero has to switch reuse off altogether, since an age of 0 would otherwise still fall within
	// a window of 0.
	const struct {
		const char *settings;
		int32 later;  // seconds between the two queries
		size_t requests;  // for both
	} cases[] = {
		{"reuse 10\n", 10, 1},
		{"reuse 10\n", 11, 2},
		{"reuse 0\n", 0, 2},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.settings) + " after " + std::to_string(c.later));
		remount_with(c.settings);
		// The page is served once for all rounds, so requests add up and each round counts only
		// its own. The remount drops the folders of the round before, or "cats" could be reused
		// from there.
		size_t before = requests().size();
		ASSERT_EQ(run_query(predicate_for("cats")), B_OK);
		clock_advance(c.later);
		ASSERT_EQ(run_query(predicate_for("cats")), B_OK);
		EXPECT_EQ(requests().size() - before, c.requests);
	}
}

// With the excerpts setting each bookmark carries its text from the page; without
// it the attribute is absent, as before the setting.
TEST_F(query_test, excerpts_setting_gives_the_excerpt_attribute)
{
	std::vector<page_hit> hits = numbered_hits(2);
	// Only the first hit gets its own excerpt, with an entity and tags to be cleaned. The second
	// keeps the helper's default, "snippet text".
	hits[0].excerpt = "Tea &amp; <b>cakes</b>";
	serve_page(results_page(1, hits));
	for (bool excerpts : {true, false}) {
		SCOPED_TRACE(excerpts ? "excerpts" : "no excerpts");
		remount_with(excerpts ? "excerpts\n" : "");
		std::vector<vfs_entry> entries;
		ASSERT_EQ(run_query(predicate_for("tea"), &entries), B_OK);
		ASSERT_EQ(entries.size(), 2u);
		uint32 type = 0;
		int64 size = 0;
		int32 status = vfs_stat_attr(vid, entries[0].ino, "SORVEX:excerpt", &type, &size);
		// The page holds excerpts in both rounds, so their absence here comes from the setting and
		// not from the page.
		if (!excerpts) {
			EXPECT_EQ(status, B_ENTRY_NOT_FOUND);
			EXPECT_EQ(vfs_stat_attr(vid, entries[1].ino, "SORVEX:excerpt", &type,
					  &size),
				B_ENTRY_NOT_FOUND);
			continue;
		}
		ASSERT_EQ(status, B_OK);
		EXPECT_EQ(string_attr(entries[0].ino, "SORVEX:excerpt"), "Tea & cakes");
		EXPECT_EQ(string_attr(entries[1].ino, "SORVEX:excerpt"), "snippet text");
	}
}

TEST_F(query_test, failed_searches_leave_no_folder)
{
	uint16_t refused_port = 0;
	// The socket stays open until the end of the test, so that no other process can take the port
	// and answer the connection that must be refused.
	int refusing = loopback_bound_socket(&refused_port);
	ASSERT_GE(refusing, 0);
	// A redirect is not followed: any answer like this 302 fails the fetch with B_NO_MEMORY, as
	// the 404 does in the dump test. A page that arrives but cannot be parsed gives B_BAD_VALUE
	// instead. An empty response marks the case with no server.
	const struct {
		const char *name;
		std::string response;
		int32 status;
		const char *line;
	} cases[] = {
		{"redirect", "HTTP/1.1 302 Found\r\nLocation: /\r\n\r\n", B_NO_MEMORY, "REQ: 302"},
		{"not a results page", http_ok("<html><body>nothing</body></html>"), B_BAD_VALUE,
			"sorvexfs: parse_html: sanity check...\n"},
		{"refused connection", "", B_HOST_ECONNREFUSED,
			"sorvex_request: http_connect: error 0x8000701c\n"},
	};
	std::vector<std::string> listing = list_names(root);
	int32 nodes = probe_node_count(vid);
	for (const auto &c : cases) {
		if (c.response.empty()) {
			server.reset();
			socket_map_port_80(refused_port);
		} else {
			serve_page("");
			serve({loopback_script::whole(c.response)});
		}
		// Cleared in each round so that the expected line must come from this failure and not from
		// an earlier one.
		debug_log_clear();
		EXPECT_EQ(status_name(run_query(predicate_for("doomed"))), status_name(c.status))
			<< c.name;
		EXPECT_TRUE(debug_log_contains(c.line)) << c.name;
		// The folder is made before the page arrives, so a failed search has to take it away
		// again. The node count also catches a node that is no longer listed but still alive.
		EXPECT_EQ(list_names(root), listing) << c.name;
		EXPECT_EQ(probe_node_count(vid), nodes) << c.name;
	}
	close(refusing);
}

TEST_F(query_test, the_dump_file_holds_the_latest_page)
{
	std::string page = results_page(1, numbered_hits(2));
	serve_page(page);
	ASSERT_EQ(run_query(predicate_for("first")), B_OK);
	EXPECT_EQ(dump_file(), page);
	std::string broken = "<html><head>not quite</head>";
	serve_page(broken);
	EXPECT_EQ(run_query(predicate_for("second")), B_BAD_VALUE);
	EXPECT_EQ(dump_file(), broken) << "written before the page is parsed";
	// The fetch fails before there is a page to write, so the dump still holds the broken page
	// from the second query.
	serve({loopback_script::whole("HTTP/1.0 404 Not Found\r\n\r\ngone")});
	EXPECT_EQ(run_query(predicate_for("third")), B_NO_MEMORY);
	EXPECT_EQ(dump_file(), broken) << "a failed fetch leaves it as it was";
}

TEST_F(query_test, the_dump_never_follows_a_link)
{
	std::string target = files->file("precious");
	// The temporary stream closes at the end of this statement, so the text is on disk before the
	// search runs.
	std::ofstream(target) << "keep me";
	ASSERT_EQ(symlink(target.c_str(), files->file("root/tmp/sorvex.html").c_str()), 0);
	serve_page(results_page(1, numbered_hits(1)));
	std::vector<vfs_entry> entries;
	// The dump is a side product: being unable to write it must not fail the query or cost it any
	// hits.
	EXPECT_EQ(run_query(predicate_for("linked"), &entries), B_OK) << "the search goes on";
	EXPECT_EQ(entries.size(), 1u);
	std::ifstream in(target);
	std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	EXPECT_EQ(kept, "keep me");
}

TEST_F(query_test, read_query_buffer_rules)
{
	serve_page(results_page(1, numbered_hits(1)));
	void *cookie = nullptr;
	ASSERT_EQ(vfs_open_query(vid, predicate_for("buffers").c_str(), &cookie), B_OK);
	// The volume's own hook is called directly, since the buffer length and the count have to be
	// chosen here.
	const fs_operation_table *ops = vfs_ops(vid);
	char buffer[98];
	int32 count = 1;
	// The limit is fixed and does not depend on the entry at hand: 97 bytes are refused although
	// the record for "Hit 1" needs only 32.
	EXPECT_EQ(ops->read_query(vfs_volume_cookie(vid), cookie, &count,
			  reinterpret_cast<struct dirent *>(buffer), 97),
		B_BAD_VALUE);
	count = 0;
	EXPECT_EQ(ops->read_query(vfs_volume_cookie(vid), cookie, &count,
			  reinterpret_cast<struct dirent *>(buffer), 98),
		B_BAD_VALUE);
	// The count goes in as the most entries wanted and comes back as the number read. The two
	// refused calls did not move the cookie on, so the first hit is still there to read.
	count = 3;
	ASSERT_EQ(ops->read_query(vfs_volume_cookie(vid), cookie, &count,
			  reinterpret_cast<struct dirent *>(buffer), 98),
		B_OK);
	EXPECT_EQ(count, 1);
	EXPECT_STREQ(buffer + 26, "Hit 1");
	// The count was overwritten by the last call and must be set again. The end is told by B_OK
	// with a count of 0, not by an error.
	count = 1;
	ASSERT_EQ(ops->read_query(vfs_volume_cookie(vid), cookie, &count,
			  reinterpret_cast<struct dirent *>(buffer), 98),
		B_OK);
	EXPECT_EQ(count, 0);
	EXPECT_EQ(vfs_close_query(vid, cookie), B_OK);
}

TEST_F(query_test, sync_unlink_deletes_the_folder_when_its_last_query_closes)
{
	remount_with("sync_unlink\n");
	serve_page(results_page(1, numbered_hits(3)));
	void *first = nullptr, *second = nullptr;
	ASSERT_EQ(vfs_open_query(vid, predicate_for("both").c_str(), &first), B_OK);
	// The second query reuses the first one's folder, so two cookies now hold it, and closing one
	// must not delete it.
	ASSERT_EQ(vfs_open_query(vid, predicate_for("both").c_str(), &second), B_OK);
	EXPECT_EQ(requests().size(), 1u);
	int32 nodes = probe_node_count(vid);
	EXPECT_EQ(vfs_close_query(vid, first), B_OK);
	EXPECT_NE(lookup(root, "both"), 0) << "another query still holds it";
	notifications_clear();
	EXPECT_EQ(vfs_close_query(vid, second), B_OK);
	EXPECT_EQ(lookup(root, "both"), 0);
	// Four nodes go: the three bookmarks and their folder. The count was taken while both queries
	// were open.
	EXPECT_EQ(probe_node_count(vid), nodes - 4);
	int removed = 0;
	for (const notification &n : notifications_recorded())
		removed += n.code == B_ENTRY_REMOVED;
	EXPECT_EQ(removed, 4) << "three bookmarks, then the folder";
	remount_with("");
}

// A bookmark held open outlives its folder and the folder's request; its words
// stay readable.
TEST_F(query_test, a_bookmark_outlives_its_folder)
{
	serve_page(results_page(1, numbered_hits(2)));
	std::vector<vfs_entry> entries;
	ASSERT_EQ(run_query(predicate_for("short lived"), &entries), B_OK);
	ASSERT_EQ(entries.size(), 2u);
	int64 folder = lookup(root, "short lived");
	int64 bookmark = 0;
	// This lookup takes a hold on the bookmark, which keeps the node alive through the removal
	// below until vfs_put gives it back.
	ASSERT_EQ(vfs_lookup(vid, folder, "Hit 1", &bookmark), B_OK);
	ASSERT_EQ(probe_unlink_recursive(vid, folder), B_OK);
	EXPECT_EQ(lookup(root, "short lived"), 0);
	// The words belong to the search and the title to the hit, so the bookmark must keep both
	// reachable after the folder has gone.
	EXPECT_EQ(string_attr(bookmark, "META:keyw"), "short lived");
	EXPECT_EQ(string_attr(bookmark, "META:title"), "Hit 1");
	vfs_put(vid, bookmark);
}

TEST_F(query_test, concurrent_queries_for_the_same_and_different_words)
{
	serve_page(results_page(1, numbered_hits(4)));
	std::vector<std::thread> threads;
	std::atomic<int> failures{0};
	// Threads 0, 2, 4 and 6 all ask for "same", while each odd thread has words of its own, such
	// as "different 3". Joint use of one folder and separate searches thus run side by side.
	for (int t = 0; t < 8; t++) {
		threads.emplace_back([&, t] {
			for (int r = 0; r < 5; r++) {
				std::vector<vfs_entry> entries;
				std::string words =
					t % 2 == 0 ? "same" : "different " + std::to_string(t);
				// All four hits are required every time, so a query that joins a folder another
				// thread is still filling must wait for it. Failures are counted and checked after
				// the join, because a fatal assertion would only leave the thread's own function.
				if (run_query(predicate_for(words), &entries) != B_OK ||
					entries.size() != 4)
					failures++;
			}
		});
	}
	for (std::thread &t : threads)
		t.join();
	EXPECT_EQ(failures, 0);
	int64 same = lookup(root, "same");
	ASSERT_NE(same, 0);
	// Four bookmarks besides "." and "..": racing searches for the same words have not filled the
	// folder twice.
	EXPECT_EQ(list_names(same).size(), 6u);
}

// Every allocation of a query fails in turn: the status comes back, no
// half-made folder is listed, nothing leaks, and the volume still searches.
TEST_F(query_test, every_allocation_of_a_query_unwinds)
{
	std::string page = results_page(1, numbered_hits(3));
	std::vector<std::string> listing = list_names(root);
	int64_t blocks = heap_live_blocks();
	// Each round fails one later allocation. When n passes the last allocation the query makes,
	// nothing fails, the query must succeed in full, and the loop ends.
	for (uint64_t n = 1; n < 200; n++) {
		serve_page(page);
		heap_fail_nth(n);
		std::vector<vfs_entry> entries;
		int32 status = run_query(predicate_for("exhausted"), &entries);
		// Read before the failure is disarmed, and disarmed before the checks, so that their own
		// allocations cannot be made to fail.
		bool fired = heap_failure_fired();
		heap_fail_nth(0);
		if (!fired) {
			EXPECT_EQ(status, B_OK);
			EXPECT_EQ(entries.size(), 3u);
			break;
		}
		int64 folder = lookup(root, "exhausted");
		if (status == B_OK && folder == 0) {
			// No memory to decode the words: the predicate is not recognised.
			EXPECT_TRUE(entries.empty()) << "allocation " << n;
		} else if (status == B_OK) {
			// A lost bookmark costs only that hit; the folder stays whole.
			EXPECT_NE(folder, 0) << "allocation " << n;
			// With one of three bookmarks lost, the query gives 2 entries and the folder lists 4
			// names, so both views must agree on what was kept.
			EXPECT_EQ(list_names(folder).size(), 2 + entries.size())
				<< "allocation " << n;
			// Without this the next round would reuse the folder instead of searching, and its
			// nodes would upset the comparison of live blocks below.
			ASSERT_EQ(probe_unlink_recursive(vid, folder), B_OK);
		} else {
			EXPECT_EQ(folder, 0)
				<< "allocation " << n << " status " << status_name(status);
		}
		EXPECT_EQ(list_names(root), listing) << "allocation " << n;
		EXPECT_EQ(heap_live_blocks(), blocks) << "allocation " << n;
	}
}
