// A mount that never fills for good: its 5000 nodes hold four searches of 1000
// hits, and room for the next search is made ahead of need, on the mount's own
// thread, by removing the least recently used search folders that nobody holds
// open, nor any bookmark of, never one made with mkdir, nor those the last
// searches at once returned; the room kept grows with the searches that ran
// at once lately. Searches meanwhile make no room: many at once all find it
// made, and one that finds room for its own page takes it. A page of more
// hits than asked for that lost some is searched once more after making room
// for the whole page, unless another query was handed its short folder
// meanwhile. With --no-reclaim a search that finds too little room keeps its
// best-ranked hits and says how many it dropped, as does each query that
// reuses its folder; once nothing is left, searches fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

#include "helpers/served_mount.h"

namespace {

const int page_hits = 1000;

std::string hit_title(int rank)
{
	char title[16];
	std::snprintf(title, sizeof(title), "Hit %04d", rank);
	return title;
}

std::string page_of_hits(int count)
{
	std::string page = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
			   "<html><head><title>Sorvex Search</title></head><body>\n"
			   "<td>Results <b>1</b> - <b>" +
		std::to_string(count) + "</b> of about " + std::to_string(count) + ".</td>\n";
	for (int rank = 1; rank <= count; rank++)
		page += "<p class=g><a class=l href=\"http://hit.example/" + std::to_string(rank) +
			"\">" + hit_title(rank) + "</a>\n";
	return page + "</body></html>\n";
}

std::vector<std::string> sorted(std::vector<std::string> names)
{
	std::sort(names.begin(), names.end());
	return names;
}

// Room for one more page of 1000 hits and its folder.
const fsfilcnt_t search_room = 1001;

class reclaim_fuse_test : public served_mount_test {
protected:
	explicit reclaim_fuse_test(std::vector<loopback_script> pages = {loopback_script::whole(
					   page_of_hits(page_hits))})
		: served_mount_test(std::move(pages))
	{
	}
	std::vector<std::string> mount_arguments() override
	{
		settings = write_settings(settings_dir, "max_results 1000\n");
		std::vector<std::string> arguments = served_mount_test::mount_arguments();
		arguments.insert(arguments.end(), extra_arguments.begin(), extra_arguments.end());
		return arguments;
	}
	void expect_full_search(const std::string &words, int hits = page_hits)
	{
		program_result result = query({words});
		EXPECT_EQ(result.exit_status, 0) << words << ": " << result.err;
		EXPECT_EQ(lines_of(result.out), hit_paths_of(words, hits)) << words;
	}
	// Waits, bounded, until room for another page of 1000 hits is made: the
	// mount's thread makes it after a search, ahead of the next one.
	bool wait_for_room()
	{
		struct statvfs volume = {};
		for (int waited = 0; waited < 10000; waited += 10) {
			if (statvfs(mount_point.c_str(), &volume) == 0 &&
				volume.f_ffree >= search_room)
				return true;
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		return false;
	}
	// Expects the root to list these names once the mount's thread is done
	// (bounded): it removes a folder bookmark by bookmark, the folder last.
	void expect_root_settles(const std::vector<std::string> &expected, const std::string &why)
	{
		std::vector<std::string> root = sorted(listing(mount_point));
		for (int waited = 0; root != sorted(expected) && waited < 10000; waited += 10) {
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
			root = sorted(listing(mount_point));
		}
		EXPECT_EQ(root, sorted(expected)) << why;
	}
	void expect_full_search_then_room(const std::string &words)
	{
		expect_full_search(words);
		EXPECT_TRUE(wait_for_room()) << "after " << words << ": " << mount_log();
	}
	// The paths of the best-ranked hits in the folder, in page order.
	std::vector<std::string> hit_paths_of(const std::string &folder, int hits)
	{
		std::vector<std::string> paths;
		for (int rank = 1; rank <= hits; rank++)
			paths.push_back(at(folder + "/" + hit_title(rank)));
		return paths;
	}

	std::vector<std::string> extra_arguments;
};

TEST_F(reclaim_fuse_test, searches_remove_the_least_recently_used_folders_nobody_holds)
{
	ASSERT_EQ(mkdir(at("mine").c_str(), 0755), 0);
	for (const char *words : {"w1", "w2", "w3", "w4"})
		expect_full_search_then_room(words);
	DIR *held = opendir(at("w2").c_str());
	ASSERT_NE(held, nullptr);
	for (const char *words : {"w5", "w6", "w7", "w8"})
		expect_full_search_then_room(words);
	closedir(held);
	expect_root_settles({"..", ".", "Author", "README", "Search Sorvex", "mine", "w2", "w7",
				    "w8"},
		"w1, w3, w4, w5 and w6 went, oldest first, each once a search left too little "
		"room; w2 was open");
	EXPECT_EQ(listing(at("w2")).size(), 2u + page_hits);

	size_t requests = server.requests().size();
	expect_full_search("w1");
	EXPECT_EQ(server.requests().size(), requests + 1) << "a removed search searches again";
}

// Read from the start through an open descriptor, as a program that keeps a
// bookmark open reads it again.
std::string read_from_start(int fd)
{
	std::string contents;
	char buffer[4096];
	ssize_t got;
	for (off_t at = 0; (got = pread(fd, buffer, sizeof(buffer), at)) > 0; at += got)
		contents.append(buffer, (size_t)got);
	return got < 0 ? "<pread failed: " + std::string(strerror(errno)) + ">" : contents;
}

TEST_F(reclaim_fuse_test, a_folder_held_only_by_one_open_bookmark_stays_and_the_bookmark_reads)
{
	for (const char *words : {"w1", "w2", "w3"})
		expect_full_search_then_room(words);
	std::string held = at("w1/" + hit_title(500));
	int fd = open(held.c_str(), O_RDONLY | O_CLOEXEC);
	ASSERT_GE(fd, 0) << strerror(errno);
	std::string contents = read_from_start(fd);
	ASSERT_NE(contents.find("http://hit.example/500"), std::string::npos) << contents;
	for (const char *words : {"w4", "w5", "w6", "w7", "w8"})
		expect_full_search_then_room(words);
	EXPECT_EQ(read_from_start(fd), contents);
	close(fd);
	expect_root_settles({"..", ".", "Author", "README", "Search Sorvex", "w1", "w7", "w8"},
		"w1 was the oldest, but one of its bookmarks was open");
	EXPECT_EQ(listing(at("w1")).size(), 2u + page_hits);
	EXPECT_EQ(read_file(held), contents);
}

TEST_F(reclaim_fuse_test, a_search_its_folder_answers_removes_nothing_and_counts_as_a_use)
{
	for (const char *words : {"w1", "w2", "w3"})
		expect_full_search_then_room(words);
	expect_full_search_then_room("w1");
	EXPECT_EQ(server.requests().size(), 3u) << "w1's folder was removed and searched again";
	expect_full_search_then_room("w4");
	expect_root_settles({"..", ".", "Author", "README", "Search Sorvex", "w1", "w3", "w4"},
		"w2 was the least recently used");
}

// Four pages of 1000 hits, then pages of 4500: more than the room made
// before a search, and each searched a second time.
const int big_page_hits = 4500;
std::vector<loopback_script> four_pages_then_big_ones()
{
	std::vector<loopback_script> pages(4, loopback_script::whole(page_of_hits(page_hits)));
	pages.push_back(loopback_script::whole(page_of_hits(big_page_hits)));
	return pages;
}

class big_page_reclaim_fuse_test : public reclaim_fuse_test {
protected:
	big_page_reclaim_fuse_test() : reclaim_fuse_test(four_pages_then_big_ones()) {}
};

TEST_F(big_page_reclaim_fuse_test, a_page_larger_than_the_room_made_searches_again_in_more_room)
{
	for (const char *words : {"w1", "w2", "w3", "w4"})
		expect_full_search_then_room(words);
	DIR *held = opendir(at("w4").c_str());
	ASSERT_NE(held, nullptr);
	// Room for 1992 bookmarks: w1 went after w4. The second search has w2 and
	// w3 gone too, and the first try's folder: room for 3994.
	program_result short_of_room = query({"big"});
	EXPECT_EQ(short_of_room.exit_status, 1);
	EXPECT_EQ(short_of_room.err,
		"sorvexfs: 506 hits of the page dropped: the volume has no room for more bookmarks "
		"(the best-ranked are kept)\n");
	EXPECT_EQ(lines_of(short_of_room.out), hit_paths_of("big", 3994));
	EXPECT_EQ(server.requests().size(), 6u);
	expect_root_settles({"..", ".", "Author", "README", "Search Sorvex", "big", "w4"},
		"w4 is open, big was returned last");
	closedir(held);

	// No node is free: the search itself removes w4 before it starts (no
	// room was made ahead: w4 was open, big is the last returned), and big
	// after the first try: room for all.
	expect_full_search("bigger", big_page_hits);
	EXPECT_EQ(server.requests().size(), 8u);
	expect_root_settles({"..", ".", "Author", "README", "Search Sorvex", "bigger"},
		"w4 went before the search, big after its first try");
}

// Four pages of 1000 hits, then pages of 3500 answered only after a pause,
// long enough for a test to change what is held meanwhile.
const int huge_page_hits = 3500;
const std::chrono::milliseconds answer_delay(1000);
std::vector<loopback_script> four_pages_then_delayed_huge_ones()
{
	std::vector<loopback_script> pages(4, loopback_script::whole(page_of_hits(page_hits)));
	pages.push_back(loopback_script{{{page_of_hits(huge_page_hits), answer_delay}}});
	return pages;
}

class delayed_page_reclaim_fuse_test : public reclaim_fuse_test {
protected:
	delayed_page_reclaim_fuse_test() : reclaim_fuse_test(four_pages_then_delayed_huge_ones()) {}
	void TearDown() override
	{
		for (DIR *held : held_folders)
			closedir(held);
		if (resident > 0) {
			kill(resident, SIGKILL);
			wait_for_exit(resident, 10000);
		}
		reclaim_fuse_test::TearDown();
	}
	// A process whose working directory is the folder: the kernel keeps the
	// folder's node after the volume removes it, for as long as it stays.
	void start_resident(const std::string &folder)
	{
		resident = start_program({"sh", "-c", "cd \"$0\" && exec sleep 60", at(folder)},
			work.file("resident.log"));
		std::string cwd = "/proc/" + std::to_string(resident) + "/cwd";
		char target[4096] = {};
		for (int waited = 0; waited < 10000; waited += 10) {
			ssize_t length = readlink(cwd.c_str(), target, sizeof(target) - 1);
			if (length > 0 && std::string(target, (size_t)length) == at(folder))
				return;
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		ADD_FAILURE() << "no process came to stay in " << folder;
	}
	// Waits until the folder lists that many entries.
	bool wait_for_entries(const std::string &folder, size_t entries)
	{
		for (int waited = 0; waited < 10000; waited += 10) {
			if (listing(at(folder)).size() == 2 + entries)
				return true;
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		return false;
	}

	std::vector<DIR *> held_folders;
	pid_t resident = -1;
};

// A search whose page lost hits for want of room waits, before it searches
// once more, for the nodes of the folders it removed to be freed; one is kept
// by the kernel here. A query for the same words meanwhile is given the short
// folder, which must then stay as it was: no second search replaces it.
TEST_F(delayed_page_reclaim_fuse_test,
	a_short_folder_handed_to_a_second_query_is_not_searched_again)
{
	for (const char *words : {"w1", "w2", "w3", "w4"})
		expect_full_search_then_room(words);
	for (const char *folder : {"w2", "w3", "w4"}) {
		held_folders.push_back(opendir(at(folder).c_str()));
		ASSERT_NE(held_folders.back(), nullptr) << folder;
	}
	// Room for 1992 bookmarks: w1 went after w4.
	pid_t first =
		start_program(sorvexfs_argv({"query", mount_point, "w5"}), work.file("w5.log"));
	ASSERT_EQ(server.wait_for_requests(5).size(), 5u) << mount_log();
	// While the server pauses, w2 is let go of but stays in the kernel.
	start_resident("w2");
	closedir(held_folders.front());
	held_folders.erase(held_folders.begin());
	const int kept = 1992;
	ASSERT_TRUE(wait_for_entries("w5", kept)) << mount_log();
	struct stat given;
	ASSERT_EQ(stat(at("w5").c_str(), &given), 0);

	program_result second = query({"w5"});
	EXPECT_EQ(lines_of(second.out), hit_paths_of("w5", kept)) << second.err;
	EXPECT_EQ(wait_for_exit(first, 30000), 1) << read_file(work.file("w5.log"));
	EXPECT_EQ(server.requests().size(), 5u) << "the short folder was searched again";
	struct stat after;
	ASSERT_EQ(stat(at("w5").c_str(), &after), 0);
	EXPECT_EQ(after.st_ino, given.st_ino) << "another folder took the short one's place";
	EXPECT_EQ(listing(at("w5")).size(), 2u + kept);
}

// Searches that leave exactly 1000 nodes free: three pages of 1000 hits and
// one of 992, then pages of that many hits.
const int short_page_hits = 992;
std::vector<loopback_script> pages_leaving_1000_free(int then_hits = page_hits)
{
	std::vector<loopback_script> pages(3, loopback_script::whole(page_of_hits(page_hits)));
	pages.push_back(loopback_script::whole(page_of_hits(short_page_hits)));
	pages.push_back(loopback_script::whole(page_of_hits(then_hits)));
	return pages;
}

class exact_room_reclaim_fuse_test : public reclaim_fuse_test {
protected:
	exact_room_reclaim_fuse_test() : reclaim_fuse_test(pages_leaving_1000_free()) {}
};

// A page of 1000 hits needs 1001 nodes with its folder: a volume one node short
// of room has it made at once, and the next search keeps its page in one request.
TEST_F(exact_room_reclaim_fuse_test, a_page_one_node_short_of_room_is_kept_whole_in_one_request)
{
	for (const char *words : {"w1", "w2", "w3"})
		expect_full_search_then_room(words);
	expect_full_search("w4", short_page_hits);
	expect_root_settles({"..", ".", "Author", "README", "Search Sorvex", "w2", "w3", "w4"},
		"w1 went, and nothing more");
	expect_full_search_then_room("w5");
	EXPECT_EQ(server.requests().size(), 5u) << "the page was searched a second time";
	expect_root_settles({"..", ".", "Author", "README", "Search Sorvex", "w3", "w4", "w5"},
		"w1 and w2 were the least recently used");
}

// Three pages of 1000 hits and one of 202, which leave 1790 nodes free: room
// for a page of 1000 at the start of each of 16 searches of 50 hits at once,
// and no longer once they are done; then pages of 50, each answered after a
// pause so that searches asked together are all in flight at once.
const int near_page_hits = 202;
const int small_page_hits = 50;
const std::chrono::milliseconds small_page_delay(100);
std::vector<loopback_script> pages_then_small_ones()
{
	std::vector<loopback_script> pages(3, loopback_script::whole(page_of_hits(page_hits)));
	pages.push_back(loopback_script::whole(page_of_hits(near_page_hits)));
	pages.push_back(loopback_script{{{page_of_hits(small_page_hits), small_page_delay}}});
	return pages;
}

// With --debug, the mount's log tells each folder removed for room, and who
// removed it.
class parallel_reclaim_fuse_test : public reclaim_fuse_test {
protected:
	explicit parallel_reclaim_fuse_test(
		std::vector<loopback_script> pages = pages_then_small_ones())
		: reclaim_fuse_test(std::move(pages))
	{
		extra_arguments = {"--debug"};
	}
	void TearDown() override
	{
		for (DIR *held : held_folders)
			closedir(held);
		reclaim_fuse_test::TearDown();
	}
	// Searches w1 to w3 and holds their folders open, then w4, of that many hits.
	void search_w1_to_w4_holding_w1_to_w3(int w4_hits = near_page_hits)
	{
		for (const char *words : {"w1", "w2", "w3"}) {
			expect_full_search(words);
			held_folders.push_back(opendir(at(words).c_str()));
			ASSERT_NE(held_folders.back(), nullptr) << words;
		}
		expect_full_search("w4", w4_hits);
	}
	// The log tells w4 removed by the thread, of that many nodes, and nothing
	// removed by a search.
	void expect_only_w4_removed_ahead(int nodes)
	{
		std::string log = mount_log();
		EXPECT_NE(log.find("sorvexfs: room: search folder w4 removed ahead of need (" +
				  std::to_string(nodes) + " nodes)\n"),
			std::string::npos)
			<< log;
		EXPECT_EQ(log.find("by a search short of room"), std::string::npos) << log;
	}
	// Searches "?PREFIX0" to "?PREFIX<count-1>" by path at once, and expects
	// each to list its page.
	void search_at_once(const std::string &prefix, int count)
	{
		std::vector<int> failures(count, -1);
		std::vector<size_t> entries(count, 0);
		std::vector<std::thread> askers;
		for (int i = 0; i < count; i++)
			askers.emplace_back([this, &failures, &entries, &prefix, i] {
				struct stat folder;
				std::string path = at("?" + prefix + std::to_string(i));
				failures[i] = stat(path.c_str(), &folder) == 0 ? 0 : errno;
				entries[i] = listing(path).size();
			});
		for (std::thread &asker : askers)
			asker.join();
		for (int i = 0; i < count; i++) {
			EXPECT_EQ(failures[i], 0) << prefix << i << ": " << strerror(failures[i]);
			EXPECT_EQ(entries[i], 2u + small_page_hits) << prefix << i;
		}
	}
	// Waits, bounded, until at least that many nodes are free; their number.
	fsfilcnt_t wait_for_free(fsfilcnt_t nodes)
	{
		struct statvfs volume = {};
		for (int waited = 0; waited < 10000; waited += 10) {
			if (statvfs(mount_point.c_str(), &volume) == 0 && volume.f_ffree >= nodes)
				break;
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		return volume.f_ffree;
	}

	std::vector<DIR *> held_folders;
};

// As many searches by path at once as the mount runs side by side leave the
// volume short of room for a page of 1000: none of them removes a folder, and
// the mount's thread makes the room again by removing the oldest folder but
// the open ones, w1 to w3.
TEST_F(parallel_reclaim_fuse_test, many_searches_at_once_find_room_made_ahead_and_make_none)
{
	ASSERT_NO_FATAL_FAILURE(search_w1_to_w4_holding_w1_to_w3());
	const int searches = 16;
	search_at_once("p", searches);
	EXPECT_EQ(server.requests().size(), 4u + searches);
	std::vector<std::string> expected = {"..", ".", "Author", "README", "Search Sorvex", "w1",
		"w2", "w3"};
	for (int i = 0; i < searches; i++)
		expected.push_back("p" + std::to_string(i));
	expect_root_settles(expected,
		"w4 went, and nothing else: the folders of the last "
		"searches at once are their askers' to look at");
	expect_only_w4_removed_ahead(203);
}

// After searches at once, the thread keeps room for as many again: a page of
// 1000, and the 51 nodes each of the others takes. It removes the oldest
// folders for it, sparing as many of the last returned as searches ran at once.
TEST_F(parallel_reclaim_fuse_test, room_is_kept_for_as_many_searches_at_once_as_ran_lately)
{
	ASSERT_NO_FATAL_FAILURE(search_w1_to_w4_holding_w1_to_w3());
	const int searches = 8;
	search_at_once("p", searches);
	search_at_once("q", searches);
	const fsfilcnt_t burst_room = search_room + (searches - 1) * (small_page_hits + 1);
	EXPECT_GE(wait_for_free(burst_room), burst_room) << mount_log();
	// The root, its three files and three folders of 1001 nodes; 51 for each
	// folder of 50 hits left: as many as leave that room.
	size_t kept = (5000 - 4 - 3 * 1001 - burst_room) / (small_page_hits + 1);
	std::vector<std::string> expected = {"..", ".", "Author", "README", "Search Sorvex", "w1",
		"w2", "w3"};
	for (int i = 0; i < searches; i++)
		expected.push_back("q" + std::to_string(i));
	std::vector<std::string> root = sorted(listing(mount_point));
	for (const std::string &name : root)
		if (name[0] == 'p')
			expected.push_back(name);
	EXPECT_EQ(root, sorted(expected)) << "only w4 and p folders went";
	EXPECT_EQ(root.size(), 8u + kept) << mount_log();
	EXPECT_EQ(mount_log().find("by a search short of room"), std::string::npos) << mount_log();
}

class small_after_short_reclaim_fuse_test : public parallel_reclaim_fuse_test {
protected:
	small_after_short_reclaim_fuse_test()
		: parallel_reclaim_fuse_test(pages_leaving_1000_free(small_page_hits))
	{
	}
};

// Fewer than 1001 nodes are free, but more than a page as large as the last
// search made takes: the next search removes nothing, and the thread removes
// the short folder ahead of need once it is no longer the one returned last.
TEST_F(small_after_short_reclaim_fuse_test, a_search_that_finds_room_for_its_page_removes_nothing)
{
	ASSERT_NO_FATAL_FAILURE(search_w1_to_w4_holding_w1_to_w3(short_page_hits));
	expect_full_search("small", small_page_hits);
	expect_root_settles({"..", ".", "Author", "README", "Search Sorvex", "w1", "w2", "w3",
				    "small"},
		"w4 went, after the search");
	expect_only_w4_removed_ahead(993);
}

class no_reclaim_fuse_test : public reclaim_fuse_test {
protected:
	no_reclaim_fuse_test() { extra_arguments = {"--no-reclaim"}; }
};

TEST_F(no_reclaim_fuse_test, a_short_search_keeps_the_best_ranked_and_says_how_many_went)
{
	for (const char *words : {"w1", "w2", "w3", "w4"})
		expect_full_search(words);
	// 5000 nodes less the root, its three entries, four folders of 1001 and a
	// folder: room for 991 bookmarks.
	program_result short_of_room = query({"w5"});
	EXPECT_EQ(short_of_room.exit_status, 1);
	EXPECT_EQ(short_of_room.err,
		"sorvexfs: 9 hits of the page dropped: the volume has no room for more bookmarks "
		"(the best-ranked are kept)\n");
	std::vector<std::string> expected;
	for (int rank = 1; rank <= 991; rank++)
		expected.push_back(at("w5/" + hit_title(rank)));
	EXPECT_EQ(lines_of(short_of_room.out), expected);
	size_t requests = server.requests().size();
	program_result reused = query({"w5"});
	EXPECT_EQ(server.requests().size(), requests) << "the folder was not reused";
	EXPECT_EQ(reused.exit_status, 1) << "the reused folder still lacks the dropped hits";
	EXPECT_EQ(reused.err, short_of_room.err);
	EXPECT_EQ(reused.out, short_of_room.out);

	program_result full = query({"w6"});
	EXPECT_EQ(full.exit_status, 1);
	EXPECT_EQ(full.out, "");
	EXPECT_NE(full.err.find("search failed"), std::string::npos) << full.err;
	EXPECT_EQ(listing(at("w1")).size(), 2u + page_hits) << "nothing was removed";
}

TEST_F(no_reclaim_fuse_test, a_search_by_path_short_of_room_warns_in_the_mounts_log)
{
	for (const char *words : {"w1", "w2", "w3", "w4"})
		expect_full_search(words);
	char target[64] = {};
	ASSERT_EQ(readlink(at("?w5").c_str(), target, sizeof(target) - 1), 2) << strerror(errno);
	EXPECT_STREQ(target, "w5");
	EXPECT_EQ(listing(at("w5")).size(), 2u + 991);
	EXPECT_NE(mount_log().find("sorvexfs: warning: search for ?w5: 9 hits of the page dropped: "
				   "the volume has no room for more bookmarks (the best-ranked are "
				   "kept)\n"),
		std::string::npos)
		<< mount_log();
}

}  // namespace
