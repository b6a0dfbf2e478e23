// Names Linux cannot hold, through the mount: bookmarks titled ".", ".." or
// nothing, and search folders for the words ".", ".." or "/", show under their
// stand-ins (linux_names.h); every folder lists, every entry opens, reads its
// attributes and goes with rm -rf, and the root always lists.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "helpers/served_mount.h"

namespace {

// The tests work on a mounted volume from outside, with queries, listings, stat, open, readlink
// and rm, and compare the answers with two tables. This page answers each search, and shown_names
// and page_urls hold the name and address expected for each of its hits, so all three must keep
// the same order. One test checks the entries inside a folder, the next the folders named after
// the search words, the last the names mkdir takes. The first two remove what they made and expect
// the root to list only the volume's own entries again.
const char hostile_titles_page[] =
	"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
	"<html><head><title>Sorvex Search</title></head><body>\n"
	"<td>Results <b>1</b> - <b>6</b> of about 6.</td>\n"
	"<p class=g><a class=l href=\"http://dot.example/\">.</a>\n"
	"<p class=g><a class=l href=\"http://dotdot.example/\">..</a>\n"
	"<p class=g><a class=l href=\"http://empty.example/\"></a>\n"
	"<p class=g><a class=l href=\"http://tags.example/\"><b></b></a>\n"
	"<p class=g><a class=l href=\"http://percent.example/\">%20 off</a>\n"
	"<p class=g><a class=l href=\"http://plain.example/\">Plain</a>\n"
	"</body></html>\n";

class names_fuse_test : public served_mount_test {
protected:
	names_fuse_test() : served_mount_test(hostile_titles_page) {}
};

// In page order, as Linux shows them: the third and fourth titles are both
// empty once tags go, and the volume numbers the one made second.
const std::vector<std::string> shown_names = {"%.", "%..", " 00001", "%", "%%2520 off", "Plain"};
// Matched to shown_names by index. The two empty titles can be told apart only by address: "
// 00001" must lead to empty.example and "%" to tags.example.
const std::vector<std::string> page_urls = {"http://dot.example/", "http://dotdot.example/",
	"http://empty.example/", "http://tags.example/", "http://percent.example/",
	"http://plain.example/"};

// Any failure of stat counts as absent, not only a missing name.
bool exists(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0;
}

// Opens and reads the file; the error text, or empty.
std::string open_and_read(const std::string &path)
{
	int fd = open(path.c_str(), O_RDONLY);
	if (fd < 0)
		return strerror(errno);
	char buffer[4096];
	ssize_t got = read(fd, buffer, sizeof(buffer));
	// Saved before close, which may overwrite errno; it counts only when read returned -1. An
	// empty file reads 0 bytes and passes.
	int failure = errno;
	close(fd);
	return got < 0 ? strerror(failure) : "";
}

TEST_F(names_fuse_test, bookmarks_titled_what_linux_cannot_hold_list_open_and_go)
{
	program_result result = query({"kernel"});
	ASSERT_EQ(result.exit_status, 0) << result.err << mount_log();
	// Listings are compared in order: ".." comes before ".", then the bookmarks in page order.
	std::vector<std::string> expected_paths, expected_listing = {"..", "."};
	for (const std::string &name : shown_names) {
		expected_paths.push_back(at("kernel/" + name));
		expected_listing.push_back(name);
	}
	EXPECT_EQ(lines_of(result.out), expected_paths);
	EXPECT_EQ(listing(at("kernel")), expected_listing);
	for (size_t i = 0; i < shown_names.size(); i++) {
		std::string path = at("kernel/" + shown_names[i]);
		EXPECT_EQ(open_and_read(path), "") << path;
		EXPECT_EQ(xattr(path, "user.META:url"), page_urls[i]) << path;
	}
	// 2E is the hex code of the dot, so this would spell the first bookmark in another way. Only
	// the name that the listing shows may resolve.
	EXPECT_FALSE(exists(at("kernel/%%2E"))) << "another spelling of a stand-in";

	// With -f, rm passes over names that do not exist, so its exit status alone proves little; the
	// root listing below shows that the folder went.
	program_result removed = run_program({"rm", "-rf", at("kernel")});
	EXPECT_EQ(removed.exit_status, 0) << removed.err;
	EXPECT_EQ(listing(mount_point),
		(std::vector<std::string>{"..", ".", "Author", "README", "Search Sorvex"}));
}

TEST_F(names_fuse_test, search_folders_named_what_linux_cannot_hold_list_and_go)
{
	struct folder_case {
		const char *words;
		std::string shown;
	};
	const folder_case cases[] = {{".", "%."}, {"..", "%.."}, {"/", "%"}, {"//", " 00001"}};
	for (const folder_case &row : cases) {
		program_result result = query({row.words});
		ASSERT_EQ(result.exit_status, 0) << row.words << ": " << result.err;
		std::vector<std::string> paths = lines_of(result.out);
		// Stops the test here on a wrong count, since front() on an empty vector is undefined.
		ASSERT_EQ(paths.size(), shown_names.size()) << row.words;
		EXPECT_EQ(paths.front(), at(row.shown + "/" + shown_names.front())) << row.words;
		for (const std::string &path : paths)
			EXPECT_TRUE(exists(path)) << row.words << ": " << path;
		EXPECT_EQ(listing(at(row.shown)).size(), 2 + shown_names.size()) << row.words;
	}
	// The newest folder comes first, so the four stand in reverse order of the cases, ahead of the
	// volume's own entries.
	EXPECT_EQ(listing(mount_point),
		(std::vector<std::string>{"..", ".", " 00001", "%", "%..", "%.", "Author", "README",
			"Search Sorvex"}));
	// A search path is one name: the words without a '/'.
	for (const folder_case &row : {cases[0], cases[1]}) {
		char target[256] = {};
		std::string path = at(std::string("?") + row.words);
		ssize_t length = readlink(path.c_str(), target, sizeof(target));
		EXPECT_EQ(std::string(target, length > 0 ? (size_t)length : 0), row.shown)
			<< "the search path ?" << row.words << " links to the folder's stand-in";
	}
	for (const folder_case &row : cases) {
		program_result removed = run_program({"rm", "-rf", at(row.shown)});
		EXPECT_EQ(removed.exit_status, 0) << row.words << ": " << removed.err;
	}
	EXPECT_EQ(listing(mount_point),
		(std::vector<std::string>{"..", ".", "Author", "README", "Search Sorvex"}));
}

TEST_F(names_fuse_test, a_folder_whose_name_begins_with_the_mark_is_made_by_its_stand_in)
{
	EXPECT_NE(mkdir(at("%mine").c_str(), 0755), 0);
	EXPECT_EQ(errno, EINVAL);
	// 25 is the hex code of '%', so "%%25mine" stands for "%mine", just as the title "%20 off"
	// shows as "%%2520 off".
	ASSERT_EQ(mkdir(at("%%25mine").c_str(), 0755), 0) << strerror(errno);
	EXPECT_TRUE(exists(at("%%25mine")));
	EXPECT_EQ(listing(mount_point),
		(std::vector<std::string>{"..", ".", "%%25mine", "Author", "README",
			"Search Sorvex"}));
	EXPECT_EQ(rmdir(at("%%25mine").c_str()), 0) << strerror(errno);
}

}  // namespace
