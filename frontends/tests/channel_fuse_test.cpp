// The control channel belongs to the mount, not to its path: after a lazy
// unmount `sorvexfs query` finds no mount at the point instead of the one that
// left, a new mount there takes the channel over, and a second mount on a
// point where one is live is refused, whichever runtime directory it uses.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "helpers/served_mount.h"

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
	EXPECT_NE(stray.err.find("another mount answers in its place"), std::string::npos)
		<< stray.err;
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

}  // namespace
