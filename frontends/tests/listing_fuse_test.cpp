// Listings of search folders larger than one kernel buffer: the FUSE layer
// keeps the entry that did not fit for the next call, and reaches a position
// the kernel asks for out of turn (rewinddir, seekdir, a reader whose buffer
// took fewer entries than the kernel was given) by reading again.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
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

// The names a program reading with getdents64 into a buffer of size bytes sees.
std::vector<std::string> getdents_listing(const std::string &path, size_t size)
{
	int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0)
		return {"<open failed: " + std::string(strerror(errno)) + ">"};
	std::vector<std::string> names;
	std::vector<char> buffer(size);
	ssize_t got;
	while (names.size() < listing_entries_max &&
		(got = getdents64(fd, buffer.data(), buffer.size())) > 0)
		for (ssize_t at = 0; at < got;) {
			const dirent64 *entry = reinterpret_cast<const dirent64 *>(&buffer[at]);
			names.push_back(entry->d_name);
			at += entry->d_reclen;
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

}  // namespace
