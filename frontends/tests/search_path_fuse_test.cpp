// Searching by path: "?WORDS" in the root of the mount is a symbolic link to the
// search folder for the words, for ls, cd and scripts; names that ask for
// nothing are missing, and a failed search fails every path through the link
// with the errno of its cause.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "helpers/served_mount.h"

namespace {

// A header block with no body, ended by its blank line. The failing fixture serves it, and the 302
// in its status line is what the log must name.
const char redirect[] = "HTTP/1.1 302 Found\r\nLocation: http://elsewhere.example/\r\n\r\n";

std::string link_target(const std::string &path)
{
	// An error comes back as its text in angle brackets, so a failed comparison shows why the link
	// could not be read.
	char target[PATH_MAX];
	// readlink adds no terminating null, so the string is built from the returned length and the
	// buffer needs no spare byte.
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
	// stat follows the link, so it succeeds only if the target can be reached too; for a "?" name,
	// that means the search folder.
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
	// The lstat, the readlink and the listing above together cost one request, because the later
	// lookups reuse the folder.
	std::vector<std::string> requests = server.requests();
	ASSERT_EQ(requests.size(), 1u);
	// Searching backwards from position 0 can match only at the very start, so this is a prefix
	// test; the headers after the request line are left unchecked.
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
	// Two spaces between the words still lead to the folder with one, so different spacing does
	// not start a second search.
	EXPECT_EQ(link_target(at("?kernel  module")), "kernel module");
	// The inner quotes keep the shell from splitting the name at its space or expanding the
	// question mark, and ls runs only if cd succeeded.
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
	// The "?*" row is where the two calls differ: lstat finds a link and gives 0, while stat goes
	// on to a target that does not exist and gives ENOENT.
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
	EXPECT_EQ(stat_errno(at("?kernel")), EIO);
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
	EXPECT_EQ(stat_errno(at("?evil\x1b[31m\nsorvexfs: forged")), EIO);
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

struct cause_case {
	const char *name;
	loopback_script script;
	int error;
	const char *reason;
};

// The server answers the searches in this order, one each; the deadline is 1 s.
const std::vector<cause_case> &cause_cases()
{
	static const std::vector<cause_case> cases = {
		{"a 302", loopback_script::whole(redirect), EIO, "server answered 302"},
		{"a 503", loopback_script::whole("HTTP/1.0 503 Busy\r\n\r\n"), EIO,
			"server answered 503"},
		{"a page not recognised",
			loopback_script::whole("HTTP/1.0 200 OK\r\n\r\n<html>no results</html>\n"),
			EIO, "the results page was not recognised"},
		{"no HTTP answer", loopback_script::whole("SSH-2.0-OpenSSH\r\n"), EIO,
			"the server's reply is no HTTP answer"},
		{"a silent server", loopback_script::silent(), ETIMEDOUT,
			"no complete answer from"},
	};
	return cases;
}

class failure_cause_fuse_test : public served_mount_test {
protected:
	failure_cause_fuse_test() : served_mount_test(scripts()) {}
	static std::vector<loopback_script> scripts()
	{
		std::vector<loopback_script> all;
		for (const cause_case &row : cause_cases())
			all.push_back(row.script);
		return all;
	}
	std::vector<std::string> mount_arguments() override
	{
		std::vector<std::string> arguments = served_mount_test::mount_arguments();
		arguments.insert(arguments.end(), {"--timeout", "1"});
		return arguments;
	}
};

TEST_F(failure_cause_fuse_test, a_failed_path_search_gives_the_errno_of_its_cause)
{
	int n = 0;
	for (const cause_case &row : cause_cases()) {
		std::string words = "cause " + std::to_string(n++);
		EXPECT_EQ(stat_errno(at("?" + words)), row.error) << row.name;
		std::string log = mount_log();
		EXPECT_NE(log.find("sorvexfs: search failed for ?" + words + ": " + row.reason),
			std::string::npos)
			<< row.name << ": " << log;
	}
}

// Nothing listens at the port the mount asks.
class refused_cause_fuse_test : public served_mount_test {
protected:
	refused_cause_fuse_test() : served_mount_test(served_response)
	{
		bound = loopback_bound_socket(&refusing_port);
	}
	~refused_cause_fuse_test() override
	{
		if (bound >= 0)
			close(bound);
	}
	std::vector<std::string> mount_arguments() override
	{
		return {"--settings", settings, "--server-port", std::to_string(refusing_port)};
	}
	int bound = -1;
	uint16_t refusing_port = 0;
};

TEST_F(refused_cause_fuse_test, a_refused_connection_gives_econnrefused)
{
	ASSERT_GE(bound, 0);
	EXPECT_EQ(stat_errno(at("?kernel")), ECONNREFUSED);
	EXPECT_NE(mount_log().find("sorvexfs: search failed for ?kernel: cannot reach the search "
				   "service at 127.0.0.1:" +
			  std::to_string(refusing_port)),
		std::string::npos)
		<< mount_log();
}

// The volume's pool is full of folders made by mkdir, which are never
// reclaimed, but for the search's own folder: it keeps no hit.
class full_volume_fuse_test : public search_path_fuse_test {};

TEST_F(full_volume_fuse_test, a_search_that_kept_no_hit_for_want_of_room_gives_enospc)
{
	int made = 0;
	while (made < 5000 && mkdir(at("f" + std::to_string(made)).c_str(), 0755) == 0)
		made++;
	ASSERT_EQ(errno, ENOSPC) << "after " << made << " folders";
	ASSERT_EQ(rmdir(at("f0").c_str()), 0);  // room for the search's folder alone
	// Freed once the kernel lets go of it.
	struct statvfs fs = {};
	for (int wait = 0; wait < 500 && statvfs(mount_point.c_str(), &fs) == 0 && fs.f_ffree == 0;
		wait++)
		usleep(10000);
	ASSERT_EQ(fs.f_ffree, 1u);
	EXPECT_EQ(stat_errno(at("?kernel")), ENOSPC);
	EXPECT_NE(mount_log().find("sorvexfs: search failed for ?kernel: 3 hits of the page "
				   "dropped"),
		std::string::npos)
		<< mount_log();
}

}  // namespace
