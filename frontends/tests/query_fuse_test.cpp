// Searches end to end against a scripted loopback server standing in for the
// search service: `sorvexfs query` through a running mount, the bookmarks it
// made seen through FUSE (paths, listings, attributes, the kernel's view of the
// root after the change), the request the server reads, the reason a failed
// search gives, and `sorvexfs search` in its own process. Skipped while the
// volume serves no queries.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <iterator>
#include <mutex>
#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

#include "emul/vfs.h"
#include "frontends/control/control_channel.h"
#include "frontends/volume/volume_query.h"
#include "frontends/control/mount_identity.h"
#include "frontends/volume/volume_setup.h"
#include "host/status.h"
#include "helpers/served_mount.h"

namespace {

// The answer has a status line, a Location and the blank line that ends the headers, but no body.
// The tests using it expect "server answered 302", so a redirect counts as a failed search and is
// not followed.
const char redirect[] = "HTTP/1.1 302 Found\r\nLocation: http://elsewhere.example/\r\n\r\n";

class query_fuse_test : public served_mount_test {
protected:
	query_fuse_test() : served_mount_test(served_response) {}
};

class failing_query_fuse_test : public served_mount_test {
protected:
	failing_query_fuse_test() : served_mount_test(redirect) {}
};

// A server that never answers: the search waits until the server stops.
class stalled_query_fuse_test : public served_mount_test {
protected:
	stalled_query_fuse_test() : served_mount_test(loopback_script::silent()) {}
};

// The first searches meet a server that never answers them, the later ones the page.
const int silent_searches = 3;

// The three silent scripts must match silent_searches. With a different count, the query for
// "kernel" would meet a silent server, or one of the waiting searches would get the page.
class side_by_side_query_fuse_test : public served_mount_test {
protected:
	side_by_side_query_fuse_test()
		: served_mount_test(std::vector<loopback_script>{loopback_script::silent(),
			  loopback_script::silent(), loopback_script::silent(),
			  loopback_script::whole(served_response)})
	{
	}
};

// An open connection to the mount's control socket that sends nothing.
int idle_control_client(const std::string &mount_point)
{
	std::string path, error;
	// The result is -1 when no path can be worked out, when no socket can be made and when nobody
	// accepts the connection. Otherwise the caller owns the descriptor and must close it.
	if (!control_socket_path(mount_point, false, &path, &error))
		return -1;
	int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_un address{};
	address.sun_family = AF_UNIX;
	// sun_path is a short fixed array; snprintf cuts a longer path and still ends it with a null
	// byte instead of writing past the array.
	std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
	if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
		close(fd);
		fd = -1;
	}
	return fd;
}

TEST_F(side_by_side_query_fuse_test, a_query_completes_while_others_wait_on_a_silent_server)
{
	// The idle client connects before any search starts, so a mount that served its control
	// clients strictly one after another would hang on it and never reach the queries.
	int idle = idle_control_client(mount_point);
	ASSERT_GE(idle, 0) << strerror(errno);
	std::vector<pid_t> waiting;
	for (int i = 0; i < silent_searches; i++) {
		std::string log = work.file("silent" + std::to_string(i) + ".log");
		std::string words = "silent" + std::to_string(i);
		// One of them asked by path, which waits in the mount as well.
		waiting.push_back(i == 1
				? start_program({"ls", at("?" + words) + "/"}, log)
				: start_program(sorvexfs_argv({"query", mount_point, words}), log));
		// Waiting for request i + 1 before starting the next search ties each search to its
		// script: requests 1 to 3 take the silent ones, and request 4, for "kernel", takes the
		// page.
		ASSERT_EQ(server.wait_for_requests(i + 1).size(), (size_t)i + 1) << read_file(log);
	}

	program_result answered = query({"kernel"});
	ASSERT_EQ(answered.exit_status, 0) << answered.err << mount_log();
	std::vector<std::string> expected;
	for (const std::string &name : page_names)
		expected.push_back(mount_point + "/kernel/" + name);
	EXPECT_EQ(lines_of(answered.out), expected);
	// Here the same words are asked as a path, "?kernel/", and the listing must show the bookmarks
	// the query has just made.
	EXPECT_EQ(listing(at("?kernel/")),
		(std::vector<std::string>{"..", ".", page_names[0], page_names[1], page_names[2]}));
	for (pid_t pid : waiting) {
		int ignored = 0;
		// With WNOHANG, waitpid returns 0 while the child still runs and its pid once it has
		// ended, so 0 shows that the search is still waiting.
		EXPECT_EQ(waitpid(pid, &ignored, WNOHANG), 0)
			<< "a silent search ended before the answered one";
	}
	char byte;
	// On an open connection with nothing to read, MSG_DONTWAIT gives -1. A 0 would mean that the
	// mount had hung up, and a 1 that it had sent something.
	EXPECT_EQ(recv(idle, &byte, 1, MSG_DONTWAIT), -1) << "the idle client got an answer";

	close(idle);
	// Stopping the server is what ends the silent searches, so it has to come before the waits.
	// They got no page and must therefore exit with a failure.
	server.stop();
	for (pid_t pid : waiting)
		EXPECT_NE(wait_for_exit(pid, 30000), 0);
}

TEST_F(query_fuse_test, prints_the_bookmarks_in_page_order_as_paths_of_the_mount)
{
	// This stat does more than note the link count: it also puts the root's status into the
	// kernel's cache, which the check at the end of the test depends on. It must stay ahead of the
	// query.
	struct stat root_before;
	ASSERT_EQ(stat(mount_point.c_str(), &root_before), 0);
	program_result result = query({"kernel"});
	ASSERT_EQ(result.exit_status, 0) << result.err << mount_log();
	std::vector<std::string> expected;
	for (const std::string &name : page_names)
		expected.push_back(mount_point + "/kernel/" + name);
	EXPECT_EQ(lines_of(result.out), expected);
	for (const std::string &path : expected) {
		struct stat st;
		EXPECT_EQ(stat(path.c_str(), &st), 0) << path << ": " << strerror(errno);
		EXPECT_EQ(st.st_mode, (mode_t)(S_IFREG | 0644)) << path;
	}
	std::vector<std::string> requests = server.requests();
	ASSERT_EQ(requests.size(), 1u);
	// rfind with position 0 can match only at the very start, which makes this a prefix test. The
	// headers after the request line are left to the test that compares a whole request.
	EXPECT_EQ(requests[0]
			  .rfind("GET /search?hl=en&ie=UTF-8&oe=UTF-8&num=10&q=kernel HTTP/1.0\n",
				  0),
		0u)
		<< requests[0];

	EXPECT_EQ(listing(at("kernel")),
		(std::vector<std::string>{"..", ".", page_names[0], page_names[1], page_names[2]}));
	// The order matters here: a new folder stands ahead of the built-in entries, right after the
	// two dot entries.
	EXPECT_EQ(listing(mount_point),
		(std::vector<std::string>{"..", ".", "kernel", "Author", "README",
			"Search Sorvex"}));
	struct stat root_after;
	ASSERT_EQ(stat(mount_point.c_str(), &root_after), 0);
	// A folder made in the root adds one link to it, so a count that has not moved would mean that
	// stat was answered from the stale cached status.
	EXPECT_EQ(root_after.st_nlink, root_before.st_nlink + 1)
		<< "the kernel hears of the new folder although it had the root's status cached";
}

TEST_F(query_fuse_test, bookmarks_carry_the_hit_as_extended_attributes)
{
	program_result result = query({"kernel"});
	ASSERT_EQ(result.exit_status, 0) << result.err;
	for (size_t i = 0; i < page_names.size(); i++) {
		std::string path = at("kernel/" + page_names[i]);
		EXPECT_EQ(xattr(path, "user.META:title"), page_titles[i]);
		EXPECT_EQ(xattr(path, "user.META:url"), page_urls[i]);
		EXPECT_EQ(xattr(path, "user.xdg.origin.url"), page_urls[i]);
		EXPECT_EQ(xattr(path, "user.META:keyw"), "kernel");
		// The rank starts at 1 and is stored as the four raw bytes of an int32_t in the machine's
		// own byte order. On a little-endian machine the first hit holds 01 00 00 00, so the
		// comparison string needs its explicit length to keep the zero bytes.
		int32_t rank = (int32_t)(i + 1);
		EXPECT_EQ(xattr(path, "user.SORVEX:order"), std::string((const char *)&rank, 4));
	}
	EXPECT_EQ(xattr(at("kernel/" + page_names[0]), "user.SORVEX:cache_url"),
		"http://cache.example/1");
	char names[4096];
	ssize_t length = listxattr(at("kernel").c_str(), names, sizeof(names));
	ASSERT_GT(length, 0) << strerror(errno);
	std::string list(names, (size_t)length);
	EXPECT_NE(list.find("user.BEOS:TYPE"), std::string::npos);
	// listxattr returns names that each end in a null byte. Searching for "user." together with
	// that byte finds only a name that stops there, not "user.BEOS:TYPE"; the length 6 keeps the
	// null byte in the string.
	EXPECT_EQ(list.find(std::string("user.\0", 6)), std::string::npos)
		<< "the search folder's attribute without a name is left out";
}

TEST_F(query_fuse_test, the_same_words_again_reuse_the_folder_without_a_request)
{
	ASSERT_EQ(query({"kernel"}).exit_status, 0);
	program_result again = query({"kernel"});
	EXPECT_EQ(again.exit_status, 0) << again.err;
	EXPECT_EQ(lines_of(again.out).size(), page_names.size());
	// The count covers both queries: the first one sent the request, and the second was answered
	// from the folder already there.
	EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(query_fuse_test, a_question_the_volume_refuses_fails_with_the_reason_and_no_request)
{
	const struct {
		const char *name;
		std::vector<std::string> arguments;
	} refused[] = {
		{"a predicate of another form", {"--predicate", "(name==\"kernel\")"}},
		{"garbage", {"--predicate", "garbage"}},
		{"empty words", {""}},
		{"only the wildcard", {"*"}},
	};
	// Nothing may appear on standard output for a refused question, because a caller reads each
	// line there as the path of a bookmark.
	for (const auto &row : refused) {
		program_result result = query(row.arguments);
		EXPECT_EQ(result.exit_status, 1) << row.name << ": " << result.err;
		EXPECT_EQ(result.out, "") << row.name;
		EXPECT_NE(result.err.find(
				  "sorvexfs: search failed: the volume searches for no such "
				  "question: give words, or a predicate of the form"),
			std::string::npos)
			<< row.name << ": " << result.err;
	}
	// This has to be checked before the last query, which does send a request.
	EXPECT_TRUE(server.requests().empty());
	EXPECT_EQ(query({"kernel"}).exit_status, 0) << "a question it takes still succeeds";
}

// Settings as fstab gives them, in -o lists beside FUSE's options and mount(8)'s
// own words: the server by host name overrides the settings file's, which
// names an address where nothing listens.
class option_list_fuse_test : public query_fuse_test {
protected:
	// The two lists cover both spellings, "-o" with the list as the next argument and "-o" joined
	// to it. The settings file is written here because it must exist before the mount reads it,
	// and the port is known by now because the server already runs.
	std::vector<std::string> mount_arguments() override
	{
		std::string settings = settings_dir.file("elsewhere.settings");
		std::ofstream(settings) << "server 127.0.0.2\nmax_results 10\n";
		return {"-o", "server=localhost,server_port=" + std::to_string(server.port()),
			"-osettings=" + settings + ",no_reclaim,ro,noauto,x-systemd.automount"};
	}
};

TEST_F(option_list_fuse_test, own_settings_reach_the_volume_and_fuse_options_the_kernel)
{
	program_result result = query({"kernel"});
	ASSERT_EQ(result.exit_status, 0) << result.err << mount_log();
	EXPECT_EQ(lines_of(result.out).size(), page_names.size()) << result.out;
	ASSERT_EQ(server.requests().size(), 1u);
	std::ifstream mounts("/proc/self/mounts");
	std::string device, where, type, options, rest;
	// The first four fields of a line are read one by one and getline drops the rest. If no line
	// matches, "where" keeps the path of the last mount and the assertion after the loop fails.
	while (mounts >> device >> where >> type >> options && std::getline(mounts, rest))
		if (where == mount_point)
			break;
	ASSERT_EQ(where, mount_point);
	// The kernel puts "ro" or "rw" first in the list, so the prefix shows that the mount itself is
	// read-only. The query above still made its bookmarks, since that happens inside the volume
	// and not through a write by the kernel.
	EXPECT_EQ(options.rfind("ro,", 0), 0u) << "the kernel mounted it " << options;
}

TEST_F(failing_query_fuse_test, a_failed_search_says_why_and_leaves_no_folder)
{
	program_result result = query({"kernel"});
	EXPECT_EQ(result.exit_status, 1);
	EXPECT_EQ(result.err, "sorvexfs: search failed: server answered 302\n");
	EXPECT_EQ(result.out, "");
	// Only the built-in entries may remain. A folder left behind by the failed search would
	// otherwise look like a search that found nothing.
	EXPECT_EQ(listing(mount_point),
		(std::vector<std::string>{"..", ".", "Author", "README", "Search Sorvex"}));
}

// A server that sends its page in two halves, a second apart: the new folder can
// be looked at before its bookmarks are made.
class slow_query_fuse_test : public served_mount_test {
protected:
	slow_query_fuse_test()
		: served_mount_test(loopback_script::pieces(served_response,
			  std::strlen(served_response) / 2, std::chrono::milliseconds(1000)))
	{
	}
};

TEST_F(slow_query_fuse_test, the_kernel_hears_of_bookmarks_made_in_a_folder_it_holds)
{
	pid_t searching = start_program(sorvexfs_argv({"query", mount_point, "kernel"}),
		work.file("query.log"));
	// Once the server has read the request, the folder exists but the second half of the page is
	// still to come. The stat below has to fall into that one-second pause.
	ASSERT_EQ(server.wait_for_requests(1).size(), 1u) << read_file(work.file("query.log"));
	struct stat empty;
	ASSERT_EQ(stat(at("kernel").c_str(), &empty), 0) << strerror(errno);
	// This stat also makes the kernel cache the empty folder's status. A folder counts one link
	// for itself and one for each bookmark, so it goes from 1 to 4 with the three hits of the
	// page.
	EXPECT_EQ(empty.st_nlink, 1u) << "looked at before the page has come";
	ASSERT_EQ(wait_for_exit(searching, 30000), 0) << read_file(work.file("query.log"));
	// The mount tells the kernel from its notifier thread, a moment after the
	// search has answered.
	struct stat filled;
	// The steady clock does not jump when the system time is set. On reaching the deadline the
	// loop just ends, and the check after it reports the count last seen.
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
	for (;;) {
		ASSERT_EQ(stat(at("kernel").c_str(), &filled), 0) << strerror(errno);
		if (filled.st_nlink == 4 || std::chrono::steady_clock::now() >= deadline)
			break;
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	EXPECT_EQ(filled.st_nlink, 4u) << "the kernel had the empty folder's status cached";
	EXPECT_EQ(listing(at("kernel")),
		(std::vector<std::string>{"..", ".", page_names[0], page_names[1], page_names[2]}));
}

TEST_F(stalled_query_fuse_test, the_mount_answers_others_while_a_search_waits_for_its_server)
{
	pid_t searching = start_program(sorvexfs_argv({"query", mount_point, "kernel"}),
		work.file("query.log"));
	ASSERT_EQ(server.wait_for_requests(1).size(), 1u) << read_file(work.file("query.log"));
	// ls -l needs the listing and the status of each entry, and getfattr below needs an attribute,
	// so together they cover several kinds of request that must not queue behind the search.
	program_result listed = run_program({"ls", "-l", mount_point}, 5000);
	EXPECT_EQ(listed.exit_status, 0) << "ls waited behind the search: " << listed.err;
	program_result read = run_program({"getfattr", "-n", "user.BEOS:TYPE", at("README")}, 5000);
	EXPECT_EQ(read.exit_status, 0)
		<< "an attribute read waited behind the search: " << read.err;
	// The search has no other way to end soon: stopping the server breaks its connection, and it
	// must then report a failure with status 1.
	server.stop();
	EXPECT_EQ(wait_for_exit(searching, 30000), 1) << read_file(work.file("query.log"));
}

// Without XDG_RUNTIME_DIR the mount and `sorvexfs query` meet in the fallback
// runtime directory, /run/user/UID/sorvexfs or else /tmp/sorvexfs-UID.
class fallback_runtime_fuse_test : public served_mount_test {
protected:
	fallback_runtime_fuse_test() : served_mount_test(served_response) {}
	bool runtime_variable() const override { return false; }
};

TEST_F(fallback_runtime_fuse_test, mount_and_query_meet_without_xdg_runtime_dir)
{
	// The variable must be missing in the test's own process too, because control_socket_path is
	// called right here and has to arrive at the same directory as the mount.
	ASSERT_EQ(std::getenv("XDG_RUNTIME_DIR"), nullptr);
	std::string socket, error;
	ASSERT_TRUE(control_socket_path(mount_point, false, &socket, &error)) << error;
	const std::string uid = std::to_string(getuid());
	EXPECT_TRUE(socket.rfind("/run/user/" + uid + "/sorvexfs/", 0) == 0 ||
		socket.rfind("/tmp/sorvexfs-" + uid + "/", 0) == 0)
		<< socket;
	struct stat st;
	ASSERT_EQ(stat(socket.c_str(), &st), 0) << socket << ": " << strerror(errno);
	EXPECT_TRUE(S_ISSOCK(st.st_mode));
	program_result result = query({"kernel"});
	ASSERT_EQ(result.exit_status, 0) << result.err << mount_log();
	EXPECT_EQ(lines_of(result.out), hit_paths("kernel"));
	EXPECT_EQ(unmount_and_wait(), 0) << mount_log();
	// The stat above has shown that the socket was there, so a failing access now means that it
	// was removed. The check must come after the wait, when the mount process has ended.
	EXPECT_NE(access(socket.c_str(), F_OK), 0) << "the unmount removes the socket";
}

// The most hits the volume asks for: the whole request as the server reads it.
class longest_request_fuse_test : public served_mount_test {
protected:
	// The second argument is a line for the volume's settings file; its 1000 must turn up as
	// "num=1000" in the request.
	longest_request_fuse_test()
		: served_mount_test({loopback_script::whole(served_response)}, "max_results 1000\n")
	{
	}
};

TEST_F(longest_request_fuse_test, asks_for_1000_results_in_one_whole_request)
{
	program_result result = query({"abc"});
	ASSERT_EQ(result.exit_status, 0) << result.err << mount_log();
	// Comparing the whole list checks three things at once: there was a single request, it came
	// through uncut up to its closing blank line, and nothing followed it.
	EXPECT_EQ(server.requests(),
		std::vector<std::string>{"GET /search?hl=en&ie=UTF-8&oe=UTF-8&num=1000&q=abc "
					 "HTTP/1.0\nUser-Agent: SorvexFS/0.1\nAccept: */*\n\n"});
}

// The reason is the complete text expected on standard error, with the program's prefix and the
// final newline, as it is compared for equality.
struct failure_case {
	const char *name;
	const char *response;
	const char *reason;
};

// Answers on both sides of the last success status; the server answers them in
// this order, one search each.
const failure_case failure_cases[] = {
	{"a 299 with a page not recognised",
		"HTTP/1.0 299 Fine\r\n\r\n<html><body>no results here</body></html>\n",
		"sorvexfs: search failed: the results page was not recognised\n"},
	{"a 200 with a page not recognised",
		"HTTP/1.0 200 OK\r\n\r\n<html><body>no results here</body></html>\n",
		"sorvexfs: search failed: the results page was not recognised\n"},
	{"a 300", "HTTP/1.0 300 Multiple Choices\r\n\r\n",
		"sorvexfs: search failed: server answered 300\n"},
};

// The scripts are built from the table itself, so that row n of the table is always the answer to
// search n. A new row needs no change elsewhere.
std::vector<loopback_script> failure_scripts()
{
	std::vector<loopback_script> scripts;
	for (const failure_case &row : failure_cases)
		scripts.push_back(loopback_script::whole(row.response));
	return scripts;
}

class answers_fuse_test : public served_mount_test {
protected:
	answers_fuse_test() : served_mount_test(failure_scripts()) {}
};

TEST_F(answers_fuse_test, a_failed_search_names_the_server_answer_or_the_page)
{
	int row_number = 0;
	for (const failure_case &row : failure_cases) {
		// Each row asks for words of its own, "words0", "words1" and so on, so no search can be
		// answered from an earlier one and each uses up exactly one script. The request count at
		// the end confirms it.
		program_result result = query({"words" + std::to_string(row_number++)});
		EXPECT_EQ(result.exit_status, 1) << row.name;
		EXPECT_EQ(result.err, row.reason) << row.name;
	}
	EXPECT_EQ(server.requests().size(), std::size(failure_cases));
}

// `sorvexfs search` mounts the volume itself, no FUSE needed.
class search_command_test : public search_command_fixture {};

TEST_F(search_command_test, prints_rank_title_and_url_of_each_hit)
{
	loopback_server server({loopback_script::whole(served_response)});
	program_result result = search(server.port(), {});
	ASSERT_EQ(result.exit_status, 0) << result.err;
	// The fields are separated by tabs. The third title keeps its slash, since this is the title
	// as the page gives it and not the name of a file.
	EXPECT_EQ(result.out,
		"1\tFirst kernel hit\thttp://one.example/\n"
		"2\tSecond hit\thttp://two.example/\n"
		"3\tThird/hit\thttp://three.example/\n");
}

TEST_F(search_command_test, prints_json_lines)
{
	loopback_server server({loopback_script::whole(served_response)});
	program_result result = search(server.port(), {"--json"});
	ASSERT_EQ(result.exit_status, 0) << result.err;
	EXPECT_EQ(lines_of(result.out),
		(std::vector<std::string>{
			"{\"rank\":1,\"title\":\"First kernel hit\",\"url\":\"http://one.example/\"}",
			"{\"rank\":2,\"title\":\"Second hit\",\"url\":\"http://two.example/\"}",
			"{\"rank\":3,\"title\":\"Third/hit\",\"url\":\"http://three.example/\"}"}));
}

TEST_F(search_command_test, a_host_name_as_the_settings_server_is_resolved)
{
	// Opening the stream empties the settings file first, so these two lines are all it holds. The
	// temporary stream closes at the end of the statement, before the command reads the file.
	std::ofstream(settings) << "server localhost\nmax_results 10\n";
	loopback_server server({loopback_script::whole(served_response)});
	program_result result = search(server.port(), {"--debug"});
	ASSERT_EQ(result.exit_status, 0) << result.err;
	EXPECT_EQ(lines_of(result.out).size(), 3u) << result.out;
	// The debug output shows the address that the name was resolved to, not the name, which proves
	// that the lookup took place before the settings were printed.
	EXPECT_NE(result.err.find("settings: server = 127.0.0.1\n"), std::string::npos)
		<< result.err;
	EXPECT_EQ(result.err.find("warning"), std::string::npos) << result.err;
}

TEST_F(search_command_test, failures_are_one_line_saying_why)
{
	loopback_server redirecting({loopback_script::whole(redirect)});
	program_result redirected = search(redirecting.port(), {});
	EXPECT_EQ(redirected.exit_status, 1);
	EXPECT_EQ(redirected.err, "sorvexfs: search failed: server answered 302\n");

	uint16_t port = 0;
	// The socket is bound, but connections to it are refused. Keeping it open until the command
	// has finished stops another process from taking the port and answering in its place.
	int refusing = loopback_bound_socket(&port);
	ASSERT_GE(refusing, 0);
	program_result refused = search(port, {});
	close(refusing);
	EXPECT_EQ(refused.exit_status, 1);
	EXPECT_EQ(refused.err,
		"sorvexfs: search failed: cannot reach the search service at 127.0.0.1:" +
			std::to_string(port) +
			": connection refused; give its port with --server-port, or its "
			"address as \"server\" in the settings file\n");
}

}  // namespace

// Several processes ask the mount at once while others list it: every query
// gets its folder of the page's bookmarks and every listing runs to its end.
TEST_F(query_fuse_test, several_processes_query_and_list_at_once)
{
	const int askers = 4, listers = 4;
	std::vector<pid_t> pids;
	for (int i = 0; i < askers; i++)
		pids.push_back(start_program(sorvexfs_argv({"query", mount_point,
						     "words" + std::to_string(i)}),
			work.path() + "/query" + std::to_string(i) + ".log"));
	// Each lister runs ls twenty times and exits with 1 at the first failure, which the wait below
	// then sees. The mount point stands in single quotes, so its path must not contain one.
	const std::string loop =
		"for i in $(seq 20); do ls -la '" + mount_point + "' >/dev/null || exit 1; done";
	for (int i = 0; i < listers; i++)
		pids.push_back(start_program({"sh", "-c", loop},
			work.path() + "/ls" + std::to_string(i) + ".log"));
	// Waiting starts only after all eight processes have been launched; waiting inside the loops
	// above would run them one after another.
	for (size_t i = 0; i < pids.size(); i++) {
		ASSERT_GT(pids[i], 0);
		EXPECT_EQ(wait_for_exit(pids[i], 60000), 0) << "process " << i << mount_log();
	}
	for (int i = 0; i < askers; i++) {
		std::string folder = "words" + std::to_string(i);
		std::vector<std::string> expected;
		for (const std::string &name : page_names)
			expected.push_back(mount_point + "/" + folder + "/" + name);
		EXPECT_EQ(lines_of(read_file(work.path() + "/query" + std::to_string(i) + ".log")),
			expected);
		// The 2 stands for the entries "." and "..".
		EXPECT_EQ(listing(at(folder)).size(), 2 + page_names.size()) << folder;
	}
	EXPECT_EQ(server.requests().size(), (size_t)askers);
}

// A query finds its folder however the root changes meanwhile: with folders
// made after it, so it stands deep in the root's listing, and others made and
// removed again and again ahead of it, which move it back and forth there,
// every query of its words (each one reusing it) gets its bookmarks. The
// queries go straight to the control socket, as `sorvexfs query` sends them,
// so that many meet the changes.
TEST_F(query_fuse_test, a_query_finds_its_folder_while_the_root_changes)
{
	// The folder is made first. New entries go to the front of the root's listing, so the 200
	// fillers made next push it far back.
	ASSERT_EQ(query({"kernel"}).exit_status, 0) << mount_log();
	const int fillers = 200, churners_count = 4, askers = 4, rounds = 1000;
	for (int i = 0; i < fillers; i++)
		ASSERT_EQ(mkdir(at("filler " + std::to_string(i)).c_str(), 0755), 0)
			<< strerror(errno);
	std::string socket, device, error;
	ASSERT_TRUE(control_socket_path(mount_point, false, &socket, &error)) << error;
	ASSERT_TRUE(device_of_path(mount_point, &device, &error)) << error;
	// Answers on the control socket give paths relative to the root of the volume; the mount point
	// that the command's output carries is not part of them.
	std::vector<std::string> expected;
	for (const std::string &name : page_names)
		expected.push_back("kernel/" + name);

	std::atomic<bool> asking{true};
	std::vector<std::thread> churners;
	// The index is captured by value because the loop variable changes while the threads run. Each
	// thread thus has a folder name of its own, and its mkdir and rmdir never collide with those
	// of another churner.
	for (int i = 0; i < churners_count; i++)
		churners.emplace_back([&, i] {
			std::string churned = at("churned " + std::to_string(i));
			while (asking) {
				mkdir(churned.c_str(), 0755);
				rmdir(churned.c_str());
			}
		});
	std::atomic<int> failed{0};
	std::string first_failure;
	std::mutex failure_mutex;
	std::vector<std::thread> asking_threads;
	for (int i = 0; i < askers; i++)
		asking_threads.emplace_back([&] {
			for (int round = 0; round < rounds; round++) {
				control_answer answer;
				std::string why;
				// A round counts as good only if the exchange worked, the volume accepted the
				// question and the paths are exactly the three expected, in page order. Anything
				// else falls through to the failure count.
				if (control_ask(socket, device,
					    bookmark_query_predicate({"kernel"}), &answer, &why) &&
					answer.ok && answer.paths == expected)
					continue;
				// The lock protects first_failure, a plain string; only the thread that raises the
				// count from 0 writes it. It is read without the lock at the end, when all threads
				// have been joined.
				std::lock_guard<std::mutex> guard(failure_mutex);
				if (failed++ == 0)
					first_failure = why + answer.failure;
			}
		});
	// The askers are joined first, so that the root keeps changing until the last query is
	// answered. Only then is the flag cleared; without that the churners would loop forever and
	// their join would never return.
	for (std::thread &thread : asking_threads)
		thread.join();
	asking = false;
	for (std::thread &churner : churners)
		churner.join();
	EXPECT_EQ(failed, 0) << "of " << askers * rounds << ", first: " << first_failure;
	EXPECT_EQ(server.requests().size(), 1u) << "every later query reuses the folder";
}

namespace {

// Each search is answered after a pause, long enough for identical questions
// to meet while it runs.
class slow_answer_fuse_test : public served_mount_test {
protected:
	// The split at 0 puts the whole page after the pause, so nothing arrives in the first 300
	// milliseconds.
	slow_answer_fuse_test()
		: served_mount_test(loopback_script::pieces(served_response, 0,
			  std::chrono::milliseconds(300)))
	{
	}
};

// The folders of the root beyond its three built-in entries.
std::vector<std::string> made_folders(const std::string &root)
{
	// The names keep the order of the listing, newest folder first, which is why the test below
	// expects "slow other" ahead of "slow same".
	std::vector<std::string> made;
	for (const std::string &name : listing(root))
		if (name != "." && name != ".." && name != "Author" && name != "README" &&
			name != "Search Sorvex")
			made.push_back(name);
	return made;
}

TEST_F(slow_answer_fuse_test, identical_questions_at_once_make_one_request_and_one_folder)
{
	const int by_path = 64, by_query = 32;
	// The -1 marks a thread that never stored a result, which differs from both success and any
	// errno. Each thread writes only its own element, so no lock is needed.
	std::vector<int> stat_errors(by_path, -1);
	std::vector<std::thread> askers;
	for (int i = 0; i < by_path; i++)
		askers.emplace_back([this, i, &stat_errors] {
			struct stat st;
			// errno belongs to the thread, so its value has to be saved here and could not be read
			// after the join.
			stat_errors[i] = stat(at("?slow same").c_str(), &st) == 0 ? 0 : errno;
		});
	for (std::thread &asker : askers)
		asker.join();
	EXPECT_EQ(stat_errors, std::vector<int>(by_path, 0));
	EXPECT_EQ(server.requests().size(), 1u);
	EXPECT_EQ(made_folders(mount_point), std::vector<std::string>{"slow same"});

	std::vector<program_result> results(by_query);
	// The threads have been joined, so they may be destroyed; clearing a vector with a thread
	// still joinable would end the program.
	askers.clear();
	for (int i = 0; i < by_query; i++)
		askers.emplace_back([this, i, &results] { results[i] = query({"slow", "other"}); });
	for (std::thread &asker : askers)
		asker.join();
	for (const program_result &result : results) {
		EXPECT_EQ(result.exit_status, 0) << result.err;
		EXPECT_EQ(lines_of(result.out), hit_paths("slow other"));
	}
	// The count runs on from the first half: one request for the 64 lookups by path and one for
	// the 32 queries with other words.
	EXPECT_EQ(server.requests().size(), 2u);
	EXPECT_EQ(made_folders(mount_point), (std::vector<std::string>{"slow other", "slow same"}));
}

// Waits, bounded, until the volume has exactly that many nodes free (removed
// nodes are freed once the kernel lets go of them).
bool wait_for_free_nodes(const std::string &mount_point, fsfilcnt_t free)
{
	// 500 tries with 10 milliseconds between them give about five seconds. The number must match
	// exactly, so having more nodes free than asked for also counts as not there yet.
	struct statvfs fs = {};
	for (int wait = 0; wait < 500; wait++) {
		if (statvfs(mount_point.c_str(), &fs) == 0 && fs.f_ffree == free)
			return true;
		usleep(10000);
	}
	return false;
}

// mkdir folders, never reclaimed, fill the volume but for a few nodes.
TEST_F(query_fuse_test, a_folder_short_of_room_is_searched_anew_once_there_is_room)
{
	int made = 0;
	// The limit keeps the loop from running forever on a volume that never fills. errno comes from
	// the mkdir that failed and must be checked before another call can change it.
	while (made < 5000 && mkdir(at("f" + std::to_string(made)).c_str(), 0755) == 0)
		made++;
	ASSERT_EQ(errno, ENOSPC) << "after " << made << " folders";
	// Two free nodes are enough for the search folder and one bookmark. Of the three hits on the
	// page, two therefore have to be dropped.
	for (int i = 0; i < 2; i++)
		ASSERT_EQ(rmdir(at("f" + std::to_string(i)).c_str()), 0);
	ASSERT_TRUE(wait_for_free_nodes(mount_point, 2));
	const std::string dropped_two =
		"sorvexfs: 2 hits of the page dropped: the volume has no room for more bookmarks "
		"(the best-ranked are kept)\n";
	program_result squeezed = query({"kernel"});
	// The status is 1 although a path is printed, so a caller can tell a shortened answer from a
	// complete one.
	EXPECT_EQ(squeezed.exit_status, 1);
	EXPECT_EQ(squeezed.err, dropped_two);
	EXPECT_EQ(lines_of(squeezed.out), std::vector<std::string>{hit_paths("kernel")[0]});
	EXPECT_EQ(server.requests().size(), 1u);
	struct statvfs fs = {};
	statvfs(mount_point.c_str(), &fs);
	EXPECT_EQ(fs.f_ffree, 0u);

	program_result still = query({"kernel"});
	EXPECT_EQ(still.err, dropped_two) << "no more room: the folder answers as it is";
	// With no node free a new search could keep no more hits than before, so the folder is reused
	// and the count stays at 1.
	EXPECT_EQ(server.requests().size(), 1u);

	// The two nodes freed here, with the two held by the folder and its single bookmark, make
	// four: just enough for the folder and all three hits.
	for (int i = 2; i < 4; i++)
		ASSERT_EQ(rmdir(at("f" + std::to_string(i)).c_str()), 0);
	ASSERT_TRUE(wait_for_free_nodes(mount_point, 2));
	program_result whole = query({"kernel"});
	EXPECT_EQ(whole.exit_status, 0) << whole.err;
	EXPECT_EQ(lines_of(whole.out), hit_paths("kernel"));
	EXPECT_EQ(server.requests().size(), 2u) << "searched anew";
}

}  // namespace
