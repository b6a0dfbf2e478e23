// Searching by path: "?WORDS" in the root of the mount is a symbolic link to the
// search folder for the words, for ls, cd and scripts; names that ask for
// nothing are missing, and a failed search fails every path through the link.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "helpers/served_mount.h"

namespace {

const char redirect[] = "HTTP/1.1 302 Found\r\nLocation: http://elsewhere.example/\r\n\r\n";

std::string link_target(const std::string &path)
{
	char target[PATH_MAX];
	ssize_t length = readlink(path.c_str(), target, sizeof(target));
	return length < 0 ? "<" + std::string(strerror(errno)) + ">"
			  : std::string(target, (size_t)length);
}

// The errno lstat (or, following links, stat) fails with, or 0.
int lstat_errno(const std::string &path)
{
	struct stat st;
	return lstat(path.c_str(), &st) == 0 ? 0 : errno;
}

int stat_errno(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0 ? 0 : errno;
}

class search_path_fuse_test : public served_mount_test {
protected:
	search_path_fuse_test() : served_mount_test(served_response) {}
};

TEST_F(search_path_fuse_test, a_question_mark_name_is_a_link_to_the_search_folder)
{
	struct stat st;
	ASSERT_EQ(lstat(at("?kernel module").c_str(), &st), 0) << strerror(errno) << mount_log();
	EXPECT_TRUE(S_ISLNK(st.st_mode));
	EXPECT_EQ(link_target(at("?kernel module")), "kernel module");
	EXPECT_EQ(listing(at("?kernel module/")),
		(std::vector<std::string>{"..", ".", page_names[0], page_names[1], page_names[2]}));
	std::vector<std::string> requests = server.requests();
	ASSERT_EQ(requests.size(), 1u);
	EXPECT_EQ(requests[0].rfind(
			  "GET /search?hl=en&ie=UTF-8&oe=UTF-8&num=10&q=kernel+module HTTP/1.0\n",
			  0),
		0u)
		<< requests[0];
	EXPECT_EQ(listing(mount_point),
		(std::vector<std::string>{"..", ".", "kernel module", "Author", "README",
			"Search Sorvex"}))
		<< "the link itself is not listed";
}

TEST_F(search_path_fuse_test, the_query_command_and_the_path_share_one_search)
{
	program_result asked = query({"kernel", "module"});
	ASSERT_EQ(asked.exit_status, 0) << asked.err;
	EXPECT_EQ(lines_of(asked.out), hit_paths("kernel module"));
	EXPECT_EQ(link_target(at("?kernel  module")), "kernel module");
	program_result shell = run_program({"sh", "-c", "cd '" + at("?kernel module") + "' && ls"});
	EXPECT_EQ(shell.exit_status, 0) << shell.err;
	EXPECT_EQ(lines_of(shell.out), page_names);
	EXPECT_EQ(server.requests().size(), 1u) << "the recent folder is reused";
}

TEST_F(search_path_fuse_test, names_that_ask_for_nothing_are_missing_and_send_no_request)
{
	const struct {
		const char *label, *name;
		int lstat_error;  // of the name itself; following it always fails with ENOENT
	} cases[] = {
		{"bare question mark", "?", ENOENT},
		{"only spaces", "?   ", ENOENT},
		{"only the wildcard, which the volume does not search for", "?*", 0},
	};
	for (const auto &row : cases) {
		EXPECT_EQ(lstat_errno(at(row.name)), row.lstat_error) << row.label;
		EXPECT_EQ(stat_errno(at(row.name)), ENOENT) << row.label;
	}
	EXPECT_TRUE(server.requests().empty());
	EXPECT_EQ(stat_errno(at("kernel")), ENOENT) << "only the root's ?-names search";
}

class failing_search_path_fuse_test : public served_mount_test {
protected:
	failing_search_path_fuse_test() : served_mount_test(redirect) {}
};

TEST_F(failing_search_path_fuse_test, a_failed_search_fails_the_path_and_logs_why)
{
	EXPECT_EQ(stat_errno(at("?kernel")), ENOMEM);
	EXPECT_EQ(server.requests().size(), 1u);
	EXPECT_NE(mount_log().find("sorvexfs: search failed for ?kernel: server answered 302"),
		std::string::npos)
		<< mount_log();
	EXPECT_EQ(listing(mount_point),
		(std::vector<std::string>{"..", ".", "Author", "README", "Search Sorvex"}));
}

// Words from another user reach the mount's log and its debug copy quoted: an
// escape sequence or a newline that would forge a line of its own.
class quoted_log_fuse_test : public failing_search_path_fuse_test {
protected:
	std::vector<std::string> mount_arguments() override
	{
		std::vector<std::string> arguments =
			failing_search_path_fuse_test::mount_arguments();
		arguments.push_back("--debug");
		return arguments;
	}
};

TEST_F(quoted_log_fuse_test, words_and_answers_are_quoted_in_every_log_line)
{
	EXPECT_EQ(stat_errno(at("?evil\x1b[31m\nsorvexfs: forged")), ENOMEM);
	std::string log = mount_log();
	EXPECT_NE(log.find("sorvexfs: search failed for '?evil'$'\\033''[31m'$'\\n''sorvexfs: "
			   "forged': server answered 302"),
		std::string::npos)
		<< log;
	EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
	for (const std::string &line : lines_of(log))
		EXPECT_NE(line.rfind("sorvexfs: forged", 0), 0u) << log;
	EXPECT_NE(log.find("forged"), log.rfind("forged"))
		<< "the debug copy carries the words too";
}

}  // namespace
