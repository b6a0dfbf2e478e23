// Searches that never finish, through a real mount: a deadline on the whole
// exchange (--timeout or -o timeout=N) ends a trickled answer with a reason
// naming the server, and fails with ETIMEDOUT a search by path fed without
// pause, or one whose reader fell so far behind that the whole page waits for
// it past the deadline; a mount limited to one search at a time holds the next
// one back until then; and an unmount or a stop signal during any number of
// waiting searches fails them as stopped and ends the mount cleanly, so that
// the point mounts again; searches by path still queued then are answered too.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "helpers/served_mount.h"

using std::chrono::milliseconds;

namespace {

const unsigned short_timeout_seconds = 2;
const int stop_wait_ms = 10000;

// The header at once, then one byte of body every half second for far longer
// than the deadline.
loopback_script trickled_body()
{
	loopback_script script{{{"HTTP/1.0 200 OK\r\n\r\n<html>", milliseconds(0)}},
		loopback_ending::close};
	for (int i = 0; i < 60; i++)
		script.chunks.push_back({"x", milliseconds(500)});
	return script;
}

struct deadline_case {
	const char *name;
	std::vector<std::string> arguments;
};

// A mount given the case's arguments after the usual ones.
class deadline_case_mount_test : public served_mount_test,
				 public ::testing::WithParamInterface<deadline_case> {
protected:
	explicit deadline_case_mount_test(std::vector<loopback_script> scripts)
		: served_mount_test(std::move(scripts))
	{
	}
	std::vector<std::string> mount_arguments() override
	{
		std::vector<std::string> arguments = served_mount_test::mount_arguments();
		arguments.insert(arguments.end(), GetParam().arguments.begin(),
			GetParam().arguments.end());
		return arguments;
	}
};

class search_deadline_fuse_test : public deadline_case_mount_test {
protected:
	search_deadline_fuse_test()
		: deadline_case_mount_test(
			  {trickled_body(), loopback_script::whole(served_response)})
	{
	}
};

TEST_P(search_deadline_fuse_test, a_trickled_answer_fails_at_the_deadline_and_the_next_works)
{
	program_result slow = query({"slow"});
	EXPECT_EQ(slow.exit_status, 1);
	EXPECT_EQ(slow.err,
		"sorvexfs: search failed: no complete answer from 127.0.0.1:" +
			std::to_string(server.port()) + " in " +
			std::to_string(short_timeout_seconds) + " s\n");
	EXPECT_EQ(listing(mount_point),
		(std::vector<std::string>{"..", ".", "Author", "README", "Search Sorvex"}));

	program_result next = query({"kernel"});
	EXPECT_EQ(next.exit_status, 0) << next.err;
	EXPECT_EQ(lines_of(next.out), hit_paths("kernel"));
}

const std::string short_timeout = std::to_string(short_timeout_seconds);

INSTANTIATE_TEST_SUITE_P(options, search_deadline_fuse_test,
	::testing::Values(deadline_case{"timeout_option", {"--timeout", short_timeout}},
		deadline_case{"fuse_option", {"-o", "timeout=" + short_timeout}}),
	[](const ::testing::TestParamInfo<deadline_case> &info) { return info.param.name; });

// A page sent in writes of 64 KiB, one every few milliseconds, for far longer
// than a deadline of one second, and never as much as the volume refuses: the
// volume finds bytes waiting time and again, and still gives up at the deadline.
const int torrent_block = 64 * 1024;
const int torrent_blocks = 110;
const milliseconds torrent_pause(25);
const std::string torrent_timeout = "1";
loopback_script torrent_body()
{
	loopback_script script{{{"HTTP/1.0 200 OK\r\n\r\n<html>", milliseconds(0)}},
		loopback_ending::close};
	const std::string block(torrent_block, 'x');
	for (int i = 0; i < torrent_blocks; i++)
		script.chunks.push_back({block, torrent_pause});
	return script;
}

// A child process of its own that stats the path and exits with the errno
// that failed with (0 for success), so that a search that never ends cannot
// hold the test.
pid_t start_stat(const std::string &path)
{
	pid_t child = fork();
	if (child == 0) {
		setpgid(0, 0);
		struct stat st;
		_exit(stat(path.c_str(), &st) == 0 ? 0 : errno);
	}
	return child;
}

// The errno stat fails with following the path: -1 when it did not end
// within the limit, 0 for success.
int stat_errno_within(const std::string &path, int limit_ms)
{
	pid_t child = start_stat(path);
	return child < 0 ? -1 : wait_for_exit(child, limit_ms);
}

class torrent_deadline_fuse_test : public deadline_case_mount_test {
protected:
	torrent_deadline_fuse_test() : deadline_case_mount_test({torrent_body()}) {}
};

TEST_P(torrent_deadline_fuse_test, a_path_search_fed_without_pause_times_out_at_the_deadline)
{
	EXPECT_EQ(stat_errno_within(at("?torrent"), stop_wait_ms), ETIMEDOUT) << mount_log();
	EXPECT_NE(mount_log().find("sorvexfs: search failed for ?torrent: no complete answer from "
				   "127.0.0.1:" +
			  std::to_string(server.port()) + " in " + torrent_timeout + " s\n"),
		std::string::npos)
		<< mount_log();
}

INSTANTIATE_TEST_SUITE_P(options, torrent_deadline_fuse_test,
	::testing::Values(deadline_case{"timeout_option", {"--timeout", torrent_timeout}},
		deadline_case{"fuse_option", {"-o", "timeout=" + torrent_timeout}}),
	[](const ::testing::TestParamInfo<deadline_case> &info) { return info.param.name; });

// A reader that fell behind its server: the mount is stopped (SIGSTOP) once
// its search has sent the request, and the whole page is sent and the
// connection closed while it sleeps past its deadline. Woken, it finds every
// byte of the page waiting, and still gives up.
class stopped_reader_fuse_test : public served_mount_test {
protected:
	stopped_reader_fuse_test() : served_mount_test(loopback_script::held(served_response)) {}
	std::vector<std::string> mount_arguments() override
	{
		std::vector<std::string> arguments = served_mount_test::mount_arguments();
		arguments.insert(arguments.end(), {"--timeout", stopped_timeout});
		return arguments;
	}

	// Whether the child stopped, every thread of it, within the limit.
	bool wait_until_stopped(pid_t pid)
	{
		for (int waited = 0; waited < stop_wait_ms; waited += 10) {
			int status = 0;
			pid_t done = waitpid(pid, &status, WNOHANG | WUNTRACED);
			if (done != 0)
				return done == pid && WIFSTOPPED(status);
			std::this_thread::sleep_for(milliseconds(10));
		}
		return false;
	}

	const std::string stopped_timeout = "1";
};

// Wakes a stopped process as it goes, whatever the test's end.
struct woken_at_end {
	pid_t pid;
	~woken_at_end() { kill(pid, SIGCONT); }
};

TEST_F(stopped_reader_fuse_test, a_reader_woken_past_the_deadline_with_the_page_waiting_times_out)
{
	pid_t looking = start_stat(at("?held"));
	ASSERT_GT(looking, 0);
	ASSERT_EQ(server.wait_for_requests(1).size(), 1u) << mount_log();
	woken_at_end woken{mount_pid};
	ASSERT_EQ(kill(mount_pid, SIGSTOP), 0);
	ASSERT_TRUE(wait_until_stopped(mount_pid));
	server.release();
	ASSERT_TRUE(server.wait_for_answers(1)) << "the page was not sent whole";
	// The deadline began at the connect, before the request was read.
	std::this_thread::sleep_for(
		std::chrono::seconds(std::stoi(stopped_timeout)) + milliseconds(500));
	ASSERT_EQ(kill(mount_pid, SIGCONT), 0);

	EXPECT_EQ(wait_for_exit(looking, stop_wait_ms), ETIMEDOUT) << mount_log();
	EXPECT_NE(mount_log().find("sorvexfs: search failed for ?held: no complete answer from "
				   "127.0.0.1:" +
			  std::to_string(server.port()) + " in " + stopped_timeout + " s\n"),
		std::string::npos)
		<< mount_log();
}

// With one search at a time (--searches 1 or -o searches=1), a search waits
// for the one before it, here one the server never answers until its deadline.
class one_search_fuse_test : public served_mount_test,
			     public ::testing::WithParamInterface<deadline_case> {
protected:
	one_search_fuse_test()
		: served_mount_test(std::vector<loopback_script>{loopback_script::silent(),
			  loopback_script::whole(served_response)})
	{
	}
	std::vector<std::string> mount_arguments() override
	{
		std::vector<std::string> arguments = served_mount_test::mount_arguments();
		arguments.insert(arguments.end(), {"--timeout", queued_timeout});
		arguments.insert(arguments.end(), GetParam().arguments.begin(),
			GetParam().arguments.end());
		return arguments;
	}

	// Long enough that the next search is seen waiting well inside it.
	const std::string queued_timeout = "4";
};

TEST_P(one_search_fuse_test, the_next_search_waits_for_the_one_before)
{
	pid_t silent = start_program(sorvexfs_argv({"query", mount_point, "silent"}),
		work.file("silent.log"));
	ASSERT_EQ(server.wait_for_requests(1).size(), 1u) << mount_log();
	pid_t next = start_program(sorvexfs_argv({"query", mount_point, "kernel"}),
		work.file("next.log"));
	EXPECT_EQ(server.wait_for_requests(2, milliseconds(1000)).size(), 1u)
		<< "the next search ran beside the silent one";

	EXPECT_EQ(wait_for_exit(silent, stop_wait_ms), 1);
	EXPECT_EQ(read_file(work.file("silent.log")),
		"sorvexfs: search failed: no complete answer from 127.0.0.1:" +
			std::to_string(server.port()) + " in " + queued_timeout + " s\n");
	EXPECT_EQ(wait_for_exit(next, stop_wait_ms), 0);
	EXPECT_EQ(lines_of(read_file(work.file("next.log"))), hit_paths("kernel"));
}

INSTANTIATE_TEST_SUITE_P(options, one_search_fuse_test,
	::testing::Values(deadline_case{"searches_option", {"--searches", "1"}},
		deadline_case{"fuse_option", {"-o", "searches=1"}}),
	[](const ::testing::TestParamInfo<deadline_case> &info) { return info.param.name; });

enum class stop_by { sigterm, sigint, fusermount };

struct stop_case {
	const char *name;
	stop_by how;
	loopback_script script;
	int searches;
	// Every other search asked by path. A search by path in progress keeps the
	// mount busy, as any process inside it does, so the kernel refuses an
	// unmount from outside then.
	bool by_path;
};

class stop_during_search_fuse_test : public served_mount_test,
				     public ::testing::WithParamInterface<stop_case> {
protected:
	stop_during_search_fuse_test() : served_mount_test(GetParam().script) {}

	void stop_mount()
	{
		if (GetParam().how == stop_by::fusermount) {
			EXPECT_EQ(run_program({"fusermount3", "-u", mount_point}).exit_status, 0);
			return;
		}
		ASSERT_EQ(kill(mount_pid, GetParam().how == stop_by::sigterm ? SIGTERM : SIGINT),
			0);
	}
};

TEST_P(stop_during_search_fuse_test, ends_the_mount_with_the_volume_freed_and_mounts_again)
{
	std::vector<pid_t> searching;
	std::vector<bool> by_path;
	for (int i = 0; i < GetParam().searches; i++) {
		std::string words = "waiting" + std::to_string(i);
		by_path.push_back(GetParam().by_path && i % 2 == 1);
		searching.push_back(by_path.back()
				? start_program({"ls", at("?" + words) + "/"},
					  work.file(words + ".log"))
				: start_program(sorvexfs_argv({"query", mount_point, words}),
					  work.file(words + ".log")));
		ASSERT_EQ(server.wait_for_requests(i + 1).size(), (size_t)i + 1)
			<< read_file(work.file(words + ".log")) << mount_log();
	}
	stop_mount();
	final_status = wait_for_exit(mount_pid, stop_wait_ms);
	mount_pid = -1;
	EXPECT_EQ(final_status, 0) << "the mount did not end cleanly: " << mount_log();
	EXPECT_FALSE(is_mounted(mount_point));
	for (size_t i = 0; i < searching.size(); i++) {
		EXPECT_NE(wait_for_exit(searching[i], stop_wait_ms), 0)
			<< "a search was not failed";
		std::string words = "waiting" + std::to_string(i);
		if (by_path[i])
			EXPECT_NE(mount_log().find("sorvexfs: search failed for ?" + words +
					  ": the mount is stopping\n"),
				std::string::npos)
				<< mount_log();
		else
			EXPECT_EQ(read_file(work.file(words + ".log")),
				"sorvexfs: search failed: the mount is stopping\n");
	}

	start_mount();
	EXPECT_TRUE(is_mounted(mount_point));
}

INSTANTIATE_TEST_SUITE_P(stops, stop_during_search_fuse_test,
	::testing::Values(stop_case{"sigterm_silent", stop_by::sigterm, loopback_script::silent(),
				  1, false},
		stop_case{"sigint_trickling", stop_by::sigint, trickled_body(), 1, false},
		stop_case{"sigterm_by_path", stop_by::sigterm, loopback_script::silent(), 2, true},
		stop_case{"fusermount_silent", stop_by::fusermount, loopback_script::silent(), 1,
			false},
		stop_case{"sigterm_many_silent", stop_by::sigterm, loopback_script::silent(), 6,
			true},
		stop_case{"sigint_many_silent", stop_by::sigint, loopback_script::silent(), 6,
			true},
		stop_case{"fusermount_many_silent", stop_by::fusermount, loopback_script::silent(),
			6, false},
		stop_case{"fusermount_trickling", stop_by::fusermount, trickled_body(), 1, false}),
	[](const ::testing::TestParamInfo<stop_case> &info) { return info.param.name; });

// One search at a time, FUSE's debug output in the log (each request the
// kernel sends is named there), and a server that never answers.
class queued_stop_fuse_test : public served_mount_test {
protected:
	queued_stop_fuse_test() : served_mount_test(loopback_script::silent()) {}
	std::vector<std::string> mount_arguments() override
	{
		std::vector<std::string> arguments = served_mount_test::mount_arguments();
		arguments.insert(arguments.end(), {"--searches", "1", "-d"});
		return arguments;
	}
	size_t readlinks_received() const
	{
		std::string log = mount_log();
		size_t count = 0;
		for (size_t at = log.find("opcode: READLINK"); at != std::string::npos;
			at = log.find("opcode: READLINK", at + 1))
			count++;
		return count;
	}
};

TEST_F(queued_stop_fuse_test, stopping_answers_every_search_by_path_still_queued)
{
	// One waits on the server, the others in the queue; enough of them that
	// some are still queued when the pool is told to stop.
	const int searches = 40;
	std::vector<pid_t> listing;
	auto start_listing = [&](int i) {
		std::string words = "queued" + std::to_string(i);
		listing.push_back(
			start_program({"ls", at("?" + words) + "/"}, work.file(words + ".log")));
	};
	start_listing(0);
	ASSERT_EQ(server.wait_for_requests(1).size(), 1u) << mount_log();
	for (int i = 1; i < searches; i++)
		start_listing(i);
	for (int waited = 0; readlinks_received() < (size_t)searches && waited < stop_wait_ms;
		waited += 10)
		std::this_thread::sleep_for(milliseconds(10));
	ASSERT_GE(readlinks_received(), (size_t)searches) << mount_log();
	EXPECT_EQ(server.requests().size(), 1u) << "the queued searches ran";

	ASSERT_EQ(kill(mount_pid, SIGTERM), 0);
	final_status = wait_for_exit(mount_pid, stop_wait_ms);
	mount_pid = -1;
	EXPECT_EQ(final_status, 0) << "the mount did not end cleanly";
	for (int i = 0; i < searches; i++) {
		std::string words = "queued" + std::to_string(i);
		EXPECT_EQ(wait_for_exit(listing[i], stop_wait_ms), 2) << words;
		EXPECT_NE(mount_log().find("sorvexfs: search failed for ?" + words +
				  ": the mount is stopping\n"),
			std::string::npos)
			<< words << " was not answered";
	}
}

}  // namespace
