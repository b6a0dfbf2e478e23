// The mount's control channel between a server and `sorvexfs query`: where the
// socket lives and with which modes, the answer carried whole, the socket of a
// mount still at its point left alone, and queries only for the mount's device.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "frontends/control_channel.h"
#include "frontends/mount_identity.h"
#include "helpers/program_runner.h"

namespace {

class control_channel_test : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_FALSE(runtime.path().empty());
		setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
		std::string error;
		ASSERT_TRUE(control_socket_path(mount_point, true, &path, &error)) << error;
	}
	void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }

	temp_directory runtime;
	std::string path;
	// Nothing is mounted at the point: the mount of the device has left it.
	const std::string mount_point = "/mnt/web", device = "0:4242";
};

TEST_F(control_channel_test, lives_in_a_private_directory_with_a_private_socket)
{
	EXPECT_EQ(path.rfind(runtime.path() + "/sorvexfs/", 0), 0u) << path;
	struct stat dir;
	ASSERT_EQ(stat((runtime.path() + "/sorvexfs").c_str(), &dir), 0);
	EXPECT_EQ(dir.st_mode & 0777, 0700u);
	control_server server;
	std::string error;
	ASSERT_TRUE(server.open(path, mount_point, &error)) << error;
	struct stat sock;
	ASSERT_EQ(stat(path.c_str(), &sock), 0);
	EXPECT_TRUE(S_ISSOCK(sock.st_mode));
	EXPECT_EQ(sock.st_mode & 0777, 0600u);
	EXPECT_EQ(sock.st_uid, getuid());
	server.stop();
	EXPECT_NE(access(path.c_str(), F_OK), 0) << "stop removes the socket";
}

TEST_F(control_channel_test, names_differ_per_mount_point)
{
	std::string other, error;
	ASSERT_TRUE(control_socket_path("/mnt/web2", true, &other, &error)) << error;
	EXPECT_NE(other, path);
}

TEST_F(control_channel_test, refuses_a_directory_others_can_enter)
{
	ASSERT_EQ(chmod((runtime.path() + "/sorvexfs").c_str(), 0755), 0);
	std::string again, error;
	EXPECT_FALSE(control_socket_path("/mnt/web", true, &again, &error));
	EXPECT_NE(error.find(runtime.path() + "/sorvexfs"), std::string::npos) << error;
}

TEST_F(control_channel_test, carries_the_predicate_and_the_answer_whole)
{
	control_server server;
	std::string error, received;
	ASSERT_TRUE(server.open(path, mount_point, &error)) << error;
	server.start(device, [&received](const std::string &predicate) {
		received = predicate;
		control_answer answer;
		answer.ok = true;
		answer.paths = {"kernel/First hit", "kernel/Line\nbreak"};
		return answer;
	});
	control_answer answer;
	const std::string predicate = "((name==\"*kernel*\")&&(x))\n";
	ASSERT_TRUE(control_ask(path, device, predicate, &answer, &error)) << error;
	EXPECT_EQ(received, predicate);
	EXPECT_TRUE(answer.ok);
	EXPECT_EQ(answer.paths,
		(std::vector<std::string>{"kernel/First hit", "kernel/Line\nbreak"}));
}

TEST_F(control_channel_test, carries_a_failure_and_its_reason)
{
	control_server server;
	std::string error;
	ASSERT_TRUE(server.open(path, mount_point, &error)) << error;
	server.start(device, [](const std::string &) {
		control_answer answer;
		answer.failure = "server answered 302";
		return answer;
	});
	control_answer answer;
	ASSERT_TRUE(control_ask(path, device, "q", &answer, &error)) << error;
	EXPECT_FALSE(answer.ok);
	EXPECT_EQ(answer.failure, "server answered 302");
	EXPECT_TRUE(answer.paths.empty());
}

TEST_F(control_channel_test, refuses_a_second_mount_while_the_first_is_at_the_point)
{
	std::string root_device, error;
	ASSERT_TRUE(device_of_path("/", &root_device, &error)) << error;
	control_server first;
	ASSERT_TRUE(first.open(path, "/", &error)) << error;
	first.start(root_device, [](const std::string &) {
		return control_answer{true, "", {"a/b"}};
	});
	control_server second;
	EXPECT_FALSE(second.open(path, "/", &error));
	EXPECT_EQ(error, "already mounted at / (pid " + std::to_string(getpid()) + ")");
	control_answer answer;
	ASSERT_TRUE(control_ask(path, root_device, "q", &answer, &error))
		<< "the first still answers: " << error;
	EXPECT_EQ(answer.paths, std::vector<std::string>{"a/b"});
}

TEST_F(control_channel_test, replaces_a_socket_whose_mount_left_the_point_or_died)
{
	control_server lazily_unmounted;
	std::string error;
	ASSERT_TRUE(lazily_unmounted.open(path, mount_point, &error)) << error;
	lazily_unmounted.start("0:1", [](const std::string &) {
		return control_answer{true, "", {"old"}};
	});
	control_server mounted;
	ASSERT_TRUE(mounted.open(path, mount_point, &error)) << error;
	mounted.start(device, [](const std::string &) {
		return control_answer{true, "", {"new"}};
	});
	lazily_unmounted.stop();
	control_answer answer;
	ASSERT_TRUE(control_ask(path, device, "q", &answer, &error))
		<< "the old mount's end leaves the new socket: " << error;
	EXPECT_EQ(answer.paths, std::vector<std::string>{"new"});

	// A socket file nobody serves any more, as a killed mount leaves it.
	control_server crashed;
	mounted.stop();
	ASSERT_TRUE(crashed.open(path, mount_point, &error)) << error;
	crashed.start(device, [](const std::string &) { return control_answer{true, "", {}}; });
	ASSERT_TRUE(control_ask(path, device, "q", &answer, &error)) << error;
	EXPECT_TRUE(answer.ok);
}

TEST_F(control_channel_test, serves_and_takes_answers_only_for_the_mount_of_its_device)
{
	control_server server;
	std::string error;
	ASSERT_TRUE(server.open(path, mount_point, &error)) << error;
	bool asked = false;
	server.start(device, [&asked](const std::string &) {
		asked = true;
		return control_answer{true, "", {"a/b"}};
	});
	control_answer answer;
	EXPECT_FALSE(control_ask(path, "0:1", "q", &answer, &error));
	EXPECT_EQ(error,
		path + " serves another mount (device 0:4242), not the one there (device 0:1)");
	EXPECT_FALSE(asked) << "no query runs for another mount";
}

TEST_F(control_channel_test, a_missing_mount_is_an_error_naming_the_socket)
{
	control_answer answer;
	std::string error;
	EXPECT_FALSE(control_ask(path, device, "q", &answer, &error));
	EXPECT_NE(error.find(path), std::string::npos) << error;
}

}  // namespace
