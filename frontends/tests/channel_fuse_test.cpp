// The control channel belongs to the mount, not to its path: after a lazy
// unmount `sorvexfs query` finds no mount at the point instead of the one that
// left, a new mount there takes the channel over, and a second mount on a
// point where one is live is refused, whichever runtime directory it uses.
// Idle and slow clients of the channel hold nobody else up.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "frontends/control/control_channel.h"
#include "helpers/served_mount.h"
#include "helpers/unix_client.h"

namespace {

class channel_fuse_test : public served_mount_test {
protected:
	channel_fuse_test() : served_mount_test(served_response) {}

	// `sorvexfs mount -f` of the same volume at the point, once it is up.
	pid_t mount_again(const std::string &log)
	{
		std::vector<std::string> arguments = {"mount", "-f"};
		for (const std::string &argument : mount_arguments())
			arguments.push_back(argument);
		arguments.push_back(mount_point);
		pid_t pid = start_program(sorvexfs_argv(arguments), log);
		auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		while (pid > 0 && !is_mounted(mount_point) &&
			std::chrono::steady_clock::now() < deadline)
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		return pid;
	}
};

TEST_F(channel_fuse_test, a_lazily_unmounted_mount_answers_no_more_and_a_new_one_takes_over)
{
	// An open file keeps the first mount's process serving after the unmount.
	int held = open(at("README").c_str(), O_RDONLY);
	ASSERT_GE(held, 0);
	ASSERT_EQ(run_program({"fusermount3", "-uz", mount_point}).exit_status, 0);
	ASSERT_FALSE(is_mounted(mount_point));

	program_result stray = query({"kernel"});
	EXPECT_EQ(stray.exit_status, 1);
	EXPECT_EQ(stray.out, "");
	EXPECT_EQ(stray.err,
		"sorvexfs: no sorvexfs mount answers for " + mount_point +
			": the sorvexfs mount that answers was unmounted from it (another file "
			"system stands there now); mount it with 'sorvexfs mount " +
			mount_point + "'\n");
	EXPECT_TRUE(server.requests().empty()) << "the mount that left searched";

	const std::string second_log = work.file("second.log");
	pid_t second = mount_again(second_log);
	ASSERT_GT(second, 0);
	ASSERT_TRUE(is_mounted(mount_point)) << read_file(second_log);
	program_result result = query({"kernel"});
	EXPECT_EQ(result.exit_status, 0) << result.err << read_file(second_log);
	EXPECT_EQ(lines_of(result.out), hit_paths("kernel"));

	// The first mount's process goes on after the unmount (the kernel may keep
	// the mount for another namespace); stopped, it leaves the new mount be.
	close(held);
	ASSERT_EQ(kill(mount_pid, SIGTERM), 0);
	EXPECT_EQ(wait_for_exit(mount_pid, 15000), 0) << mount_log();
	EXPECT_TRUE(is_mounted(mount_point)) << "the first mount's end unmounted the second";
	mount_pid = second;  // the fixture unmounts it
	program_result again = query({"kernel"});
	EXPECT_EQ(again.exit_status, 0)
		<< "the first mount's end removed the new socket: " << again.err;
}

TEST_F(channel_fuse_test, a_second_mount_on_a_live_point_is_refused)
{
	temp_directory other_runtime;
	struct runtime_case {
		const char *name;
		std::string runtime_dir;
	};
	const runtime_case cases[] = {
		{"the same runtime directory", runtime.path()},
		{"another runtime directory", other_runtime.path()},
	};
	for (const runtime_case &row : cases) {
		setenv("XDG_RUNTIME_DIR", row.runtime_dir.c_str(), 1);
		program_result second = run_program(sorvexfs_argv({"mount", "-f", mount_point}));
		setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
		EXPECT_EQ(second.exit_status, 1) << row.name;
		EXPECT_EQ(second.err,
			"sorvexfs: already mounted at " + mount_point + " (pid " +
				std::to_string(mount_pid) + ")\n")
			<< row.name;
	}
	program_result result = query({"kernel"});
	EXPECT_EQ(result.exit_status, 0) << result.err;
	EXPECT_EQ(lines_of(result.out), hit_paths("kernel"));
}

// All the client reads until the mount closes its side (or 15 s pass).
std::string answer_to(int fd)
{
	std::string answer;
	char buffer[4096];
	for (ssize_t got; (got = recv(fd, buffer, sizeof(buffer), 0)) > 0;)
		answer.append(buffer, (size_t)got);
	return answer;
}

TEST_F(channel_fuse_test, idle_and_slow_clients_hold_no_query_up_and_are_let_go)
{
	const int idle_clients = 100;
	std::string path, error;
	ASSERT_TRUE(control_socket_path(mount_point, false, &path, &error)) << error;
	std::vector<int> idle;
	for (int i = 0; i < idle_clients; i++)
		idle.push_back(unix_client(path, 15));
	int slow = unix_client(path, 15);
	ASSERT_GE(slow, 0);
	ASSERT_EQ(send(slow, "query", 5, MSG_NOSIGNAL), 5);  // and never more

	program_result result = query({"kernel"});
	EXPECT_EQ(result.exit_status, 0) << result.err << mount_log();
	EXPECT_EQ(lines_of(result.out), hit_paths("kernel"));

	// The slow client's time to send is up: it is told so and let go.
	std::string told = answer_to(slow);
	EXPECT_NE(told.find("the request could not be read"), std::string::npos) << told;
	close(slow);
	int let_go = 0;
	for (int fd : idle) {
		if (fd >= 0 && answer_to(fd).find("fail") != std::string::npos)
			let_go++;
		close(fd);
	}
	EXPECT_EQ(let_go, idle_clients) << "every idle client is answered and closed";
}

}  // namespace
