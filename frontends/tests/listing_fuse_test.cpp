// Listings of search folders larger than one kernel buffer: every entry once,
// in the volume's order, after rewinddir and seekdir too, and while the folder
// changes between calls (entries removed as they are read, as rm -r and
// os.scandir with unlink do; entries made and removed around a small reader's
// buffer; searches adding folders to the root a file manager lists).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "test_support/results_page.h"
#include "helpers/served_mount.h"

namespace {

// Titles of this length make bookmark names that fill a kernel buffer of 4096
// bytes with some 40 entries, one of 32 KiB with some 340.
const size_t long_title_length = 65;
// A reader's buffer that holds a few such entries.
const size_t small_buffer_size = 512;
const size_t listing_entries_max = 10000;

std::vector<page_hit> long_titled_hits(int n)
{
	std::vector<page_hit> hits = numbered_hits(n);
	for (page_hit &hit : hits)
		hit.title += " " + std::string(long_title_length - hit.title.size() - 1, 'w');
	return hits;
}

struct folder_case {
	const char *name;
	const char *words;
	std::vector<page_hit> hits;
};

// The server answers the searches in this order.
const std::vector<folder_case> &folder_cases()
{
	static const std::vector<folder_case> cases = {
		{"50 hits with long titles", "fifty", long_titled_hits(50)},
		{"1000 hits with long titles", "thousand", long_titled_hits(1000)},
	};
	return cases;
}

std::vector<loopback_script> folder_scripts()
{
	std::vector<loopback_script> scripts;
	for (const folder_case &row : folder_cases())
		scripts.push_back(loopback_script::whole(http_ok(results_page(1, row.hits))));
	return scripts;
}

// Called after each getdents64 call (counted from 1) with the names read so far.
using between_calls = std::function<void(int call, const std::vector<std::string> &names)>;

// The names a program reading with getdents64 into a buffer of size bytes sees.
std::vector<std::string> getdents_listing(const std::string &path, size_t size,
	const between_calls &after_call = nullptr)
{
	int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0)
		return {"<open failed: " + std::string(strerror(errno)) + ">"};
	std::vector<std::string> names;
	std::vector<char> buffer(size);
	ssize_t got;
	for (int call = 1; names.size() < listing_entries_max &&
		(got = getdents64(fd, buffer.data(), buffer.size())) > 0;
		call++) {
		for (ssize_t at = 0; at < got;) {
			const dirent64 *entry = reinterpret_cast<const dirent64 *>(&buffer[at]);
			names.push_back(entry->d_name);
			at += entry->d_reclen;
		}
		if (after_call)
			after_call(call, names);
	}
	close(fd);
	return names;
}

class listing_fuse_test : public served_mount_test {
protected:
	listing_fuse_test() : served_mount_test(folder_scripts(), "max_results 1000\n") {}
};

std::vector<std::string> expected_listing(const folder_case &row)
{
	std::vector<std::string> names = {"..", "."};
	for (const page_hit &hit : row.hits)
		names.push_back(hit.title);
	return names;
}

TEST_F(listing_fuse_test, every_bookmark_once_in_page_order_again_after_rewind_and_seek)
{
	for (const folder_case &row : folder_cases()) {
		program_result result = query({row.words});
		ASSERT_EQ(result.exit_status, 0) << row.name << ": " << result.err << mount_log();
		std::vector<std::string> expected = expected_listing(row);
		DIR *dir = opendir(at(row.words).c_str());
		ASSERT_NE(dir, nullptr) << row.name;
		EXPECT_EQ(read_names(dir), expected) << row.name;
		EXPECT_EQ(getdents_listing(at(row.words), small_buffer_size), expected)
			<< row.name << ": read into a small buffer";

		// A position saved after each entry, then the listing read again from some.
		rewinddir(dir);
		std::vector<long> after;
		for (size_t i = 0; i < expected.size(); i++) {
			dirent *entry = readdir(dir);
			ASSERT_NE(entry, nullptr)
				<< row.name << ": entry " << i << " after rewinddir";
			EXPECT_EQ(entry->d_name, expected[i]) << row.name << ": entry " << i;
			after.push_back(telldir(dir));
		}
		EXPECT_EQ(readdir(dir), nullptr) << row.name;
		for (size_t saved : {(size_t)0, expected.size() / 2, expected.size() - 2}) {
			seekdir(dir, after[saved]);
			EXPECT_EQ(read_names(dir),
				std::vector<std::string>(expected.begin() + saved + 1,
					expected.end()))
				<< row.name << ": seekdir to the position after entry " << saved;
		}
		closedir(dir);
	}
}

// A reader's buffer of the size that showed entries skipped and given twice.
const size_t changing_buffer_size = 600;
const int folder_searches = 3;
const int background_searches_max = 200;

// Each test's folders of 1000 bookmarks come first; every later search (the
// searches run meanwhile) gets three hits.
std::vector<loopback_script> changing_scripts()
{
	std::vector<loopback_script> scripts(folder_searches,
		loopback_script::whole(http_ok(results_page(1, long_titled_hits(1000)))));
	scripts.push_back(loopback_script::whole(http_ok(results_page(1, numbered_hits(3)))));
	return scripts;
}

bool has_duplicates(const std::vector<std::string> &names)
{
	return std::set<std::string>(names.begin(), names.end()).size() != names.size();
}

// The names not in the given set, in order.
std::vector<std::string> without(const std::vector<std::string> &names,
	const std::set<std::string> &left_out)
{
	std::vector<std::string> kept;
	for (const std::string &name : names)
		if (left_out.count(name) == 0)
			kept.push_back(name);
	return kept;
}

class changing_listing_fuse_test : public served_mount_test {
protected:
	changing_listing_fuse_test() : served_mount_test(changing_scripts(), "max_results 1000\n")
	{
	}
	void TearDown() override
	{
		stop_searching();
		served_mount_test::TearDown();
	}

	// Searches by path for new words, one after another, until stopped: each
	// adds a folder to the root.
	void start_searching()
	{
		searcher = std::thread([this] {
			for (int i = 0; !stop && i < background_searches_max; i++) {
				struct stat st;
				stat(at("?meanwhile " + std::to_string(i)).c_str(), &st);
				searches++;
			}
		});
	}
	void stop_searching()
	{
		stop = true;
		if (searcher.joinable())
			searcher.join();
	}
	std::string thousand_folder(const std::string &words)
	{
		program_result result = query({words});
		EXPECT_EQ(result.exit_status, 0) << result.err << mount_log();
		return at(words);
	}

	std::thread searcher;
	std::atomic<bool> stop{false};
	std::atomic<int> searches{0};
};

struct removing_reader {
	const char *name;
	// Lists the folder, calling remove with each entry's name once it is read.
	std::function<std::vector<std::string>(const std::string &folder,
		const std::function<void(const std::string &)> &remove)>
		read;
};

// libc's readdir, as busybox rm -r and Python's os.scandir read; and a reader
// whose buffer takes a few entries a call.
const removing_reader removing_readers[] = {
	{"readdir, as rm -r and os.scandir",
		[](const std::string &folder,
			const std::function<void(const std::string &)> &remove) {
			std::vector<std::string> names;
			DIR *dir = opendir(folder.c_str());
			if (dir == nullptr)
				return names;
			while (dirent *entry = readdir(dir)) {
				names.push_back(entry->d_name);
				remove(entry->d_name);
			}
			closedir(dir);
			return names;
		}},
	{"getdents64 into 600 bytes",
		[](const std::string &folder,
			const std::function<void(const std::string &)> &remove) {
			size_t removed = 0;
			return getdents_listing(folder, changing_buffer_size,
				[&](int, const std::vector<std::string> &names) {
					for (; removed < names.size(); removed++)
						remove(names[removed]);
				});
		}},
};

TEST_F(changing_listing_fuse_test, entries_removed_as_they_are_read_leave_none_behind)
{
	std::vector<std::string> folders;
	for (const removing_reader &reader : removing_readers)
		folders.push_back(thousand_folder(reader.name));
	start_searching();
	for (size_t row = 0; row < folders.size(); row++) {
		const removing_reader &reader = removing_readers[row];
		const std::string &folder = folders[row];
		std::vector<std::string> failures;
		std::vector<std::string> names = reader.read(folder, [&](const std::string &name) {
			if (name != "." && name != ".." &&
				unlink((folder + "/" + name).c_str()) != 0)
				failures.push_back(name + ": " + strerror(errno));
		});
		EXPECT_EQ(names.size(), 1002u) << reader.name;
		EXPECT_FALSE(has_duplicates(names)) << reader.name;
		EXPECT_EQ(failures, std::vector<std::string>()) << reader.name;
		EXPECT_EQ(listing(folder), std::vector<std::string>({"..", "."})) << reader.name;
		EXPECT_EQ(rmdir(folder.c_str()), 0) << reader.name << ": " << strerror(errno);
	}
	stop_searching();
	EXPECT_GT(searches, 0) << "the searches ran while the folders were read";
}

TEST_F(changing_listing_fuse_test, entries_made_and_removed_between_calls_move_no_other)
{
	std::string folder = thousand_folder("made and removed");
	std::vector<std::string> expected = listing(folder);
	ASSERT_EQ(expected.size(), 1002u);
	std::set<std::string> made;
	size_t removed = 2;  // past ".." and "."
	std::vector<std::string> names = getdents_listing(folder, changing_buffer_size,
		[&](int call, const std::vector<std::string> &read) {
			for (int i = 0; call % 3 == 0 && i < 5 && removed < read.size(); i++)
				unlink((folder + "/" + read[removed++]).c_str());
			for (int i = 0; call % 2 == 0 && i < 5; i++) {
				std::string name =
					"made " + std::to_string(call) + "." + std::to_string(i);
				if (mkdir((folder + "/" + name).c_str(), 0755) == 0)
					made.insert(name);
			}
		});
	ASSERT_GT(made.size(), 0u);
	EXPECT_GT(removed, 2u);
	EXPECT_FALSE(has_duplicates(names));
	EXPECT_EQ(without(names, made), expected);
}

TEST_F(changing_listing_fuse_test, a_root_listing_while_searches_add_folders_gives_each_once)
{
	for (int i = 0; i < 40; i++)
		ASSERT_EQ(mkdir(at("folder " + std::to_string(i)).c_str(), 0755), 0)
			<< strerror(errno);
	std::vector<std::string> before = listing(mount_point);
	ASSERT_EQ(std::vector<std::string>(before.begin(), before.begin() + 2),
		(std::vector<std::string>{"..", "."}));
	start_searching();
	std::vector<std::string> names;
	for (int round = 0; round < 5; round++) {
		// Each round lists after one more search has made its folder.
		auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		while (searches <= round && std::chrono::steady_clock::now() < limit)
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		names = getdents_listing(mount_point, changing_buffer_size);
		EXPECT_FALSE(has_duplicates(names)) << "round " << round;
		std::set<std::string> added;
		for (const std::string &name : names)
			if (std::find(before.begin(), before.end(), name) == before.end())
				added.insert(name);
		EXPECT_EQ(without(names, added), before) << "round " << round;
	}
	stop_searching();
	EXPECT_GT(searches, 0);
}

}  // namespace
