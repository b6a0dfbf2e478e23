// The mount's control channel between a server and `sorvexfs query`: where the
// socket lives and with which modes, the answer carried whole, the socket of
// another live mount left alone, and its safety checks: directories others may
// enter, socket paths that do not fit, requests over the limit however they
// arrive, and answers that are not whole.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "frontends/control_channel.h"
#include "helpers/program_runner.h"

namespace {

// The longest request the server reads.
const size_t request_limit = 64 * 1024;
// Bytes in sockaddr_un's path, the NUL included.
const size_t socket_path_room = sizeof(sockaddr_un{}.sun_path);

class control_channel_test : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_FALSE(runtime.path().empty());
		setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
		std::string error;
		ASSERT_TRUE(control_socket_path("/mnt/web", true, &path, &error)) << error;
	}
	void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }

	temp_directory runtime;
	std::string path;
};

TEST_F(control_channel_test, lives_in_a_private_directory_with_a_private_socket)
{
	EXPECT_EQ(path.rfind(runtime.path() + "/sorvexfs/", 0), 0u) << path;
	struct stat dir;
	ASSERT_EQ(stat((runtime.path() + "/sorvexfs").c_str(), &dir), 0);
	EXPECT_EQ(dir.st_mode & 0777, 0700u);
	control_server server;
	std::string error;
	ASSERT_TRUE(server.open(path, &error)) << error;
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

TEST_F(control_channel_test, refuses_every_mode_that_lets_another_user_in)
{
	struct mode_case {
		mode_t mode;
		bool refused;
	};
	const mode_case cases[] = {{0700, false}, {0750, true}, {0770, true}, {0710, true},
		{0705, true}, {0701, true}};
	for (const mode_case &row : cases) {
		ASSERT_EQ(chmod((runtime.path() + "/sorvexfs").c_str(), row.mode), 0);
		std::string again, error;
		EXPECT_EQ(control_socket_path("/mnt/web", true, &again, &error), !row.refused)
			<< std::oct << row.mode;
		if (row.refused) {
			EXPECT_NE(error.find("not a directory private to this user"),
				std::string::npos)
				<< std::oct << row.mode << ": " << error;
		}
	}
}

// A runtime directory whose control socket path for /mnt/web is length bytes.
std::string runtime_for_socket_path(const temp_directory &base, size_t length)
{
	setenv("XDG_RUNTIME_DIR", base.path().c_str(), 1);
	std::string path, error;
	if (!control_socket_path("/mnt/web", true, &path, &error))
		return "";
	size_t below = path.size() - base.path().size();  // what the runtime directory adds
	std::string dir =
		base.path() + "/" + std::string(length - below - base.path().size() - 1, 'p');
	mkdir(dir.c_str(), 0700);
	setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
	return dir;
}

TEST_F(control_channel_test, a_socket_path_that_leaves_no_room_for_its_nul_is_too_long)
{
	struct length_case {
		size_t length;
		bool fits;
	};
	const length_case cases[] = {{socket_path_room - 1, true}, {socket_path_room, false}};
	for (const length_case &row : cases) {
		temp_directory base;
		std::string dir = runtime_for_socket_path(base, row.length);
		ASSERT_FALSE(dir.empty());
		std::string socket, error;
		ASSERT_TRUE(control_socket_path("/mnt/web", true, &socket, &error)) << error;
		ASSERT_EQ(socket.size(), row.length);
		control_server server;
		EXPECT_EQ(server.open(socket, &error), row.fits) << row.length;
		control_answer answer;
		if (row.fits) {
			server.start([](const std::string &) {
				return control_answer{true, "", {"a"}};
			});
			EXPECT_TRUE(control_ask(socket, "q", &answer, &error)) << error;
			continue;
		}
		EXPECT_NE(error.find("is too long"), std::string::npos) << error;
		EXPECT_FALSE(control_ask(socket, "q", &answer, &error));
		EXPECT_NE(error.find("is too long"), std::string::npos) << error;
		program_result query = run_program(sorvexfs_argv({"query", dir, "kernel"}));
		EXPECT_EQ(query.exit_status, 1);
		EXPECT_NE(query.err.find("is too long"), std::string::npos) << query.err;
		// The mount gives up before it reaches FUSE; were it to mount, it is undone.
		program_result mount = run_program(sorvexfs_argv({"mount", "-f", dir}), 10000);
		if (is_mounted(dir))
			run_program({"fusermount3", "-uz", dir}, 10000);
		EXPECT_EQ(mount.exit_status, 1);
		EXPECT_NE(mount.err.find("is too long"), std::string::npos) << mount.err;
	}
}

int connect_raw(const std::string &path)
{
	sockaddr_un address{};
	address.sun_family = AF_UNIX;
	std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
	int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	timeval limit = {10, 0};
	setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
	setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
	if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
		close(fd);
		return -1;
	}
	return fd;
}

// Sends the request in writes of piece bytes, then reads the raw answer.
std::string ask_in_pieces(const std::string &path, const std::string &request, size_t piece)
{
	int fd = connect_raw(path);
	if (fd < 0)
		return "<connect failed>";
	for (size_t at = 0; at < request.size(); at += piece)
		if (send(fd, request.data() + at, std::min(piece, request.size() - at),
			    MSG_NOSIGNAL) < 0)
			break;
	shutdown(fd, SHUT_WR);
	std::string answer;
	char buffer[4096];
	for (ssize_t got; (got = recv(fd, buffer, sizeof(buffer), 0)) > 0;)
		answer.append(buffer, (size_t)got);
	close(fd);
	return answer;
}

TEST_F(control_channel_test, a_request_over_the_limit_is_refused_however_it_arrives)
{
	control_server server;
	std::string error;
	ASSERT_TRUE(server.open(path, &error)) << error;
	std::atomic<size_t> handled{0};
	server.start([&handled](const std::string &predicate) {
		handled = predicate.size();
		return control_answer{true, "", {}};
	});
	struct size_case {
		const char *name;
		size_t size, piece;
		bool read;
	};
	const size_case cases[] = {
		{"the limit in one write", request_limit, request_limit, true},
		{"the limit in small writes", request_limit, 1000, true},
		{"one byte more in one write", request_limit + 1, request_limit + 1, false},
		{"one byte more in small writes", request_limit + 1, 1000, false},
	};
	const std::string refusal =
		std::string("fail") + '\0' + "the request could not be read" + '\0';
	for (const size_case &row : cases) {
		handled = 0;
		std::string answer = ask_in_pieces(path, std::string(row.size, 'q'), row.piece);
		EXPECT_EQ(handled, row.read ? row.size : 0) << row.name;
		EXPECT_EQ(answer.substr(0, row.read ? 3 : std::string::npos),
			row.read ? std::string("ok\0", 3) : refusal)
			<< row.name;
	}
}

// Answers one connection with the given bytes once its request has ended.
class scripted_answer {
public:
	scripted_answer(const std::string &path, std::string bytes)
	{
		sockaddr_un address{};
		address.sun_family = AF_UNIX;
		std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
		listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
		bool listening = bind(listener_, reinterpret_cast<sockaddr *>(&address),
					 sizeof(address)) == 0 &&
			listen(listener_, 1) == 0;
		EXPECT_TRUE(listening) << path << ": " << strerror(errno);
		path_ = path;
		thread_ = std::thread([this, bytes] {
			int client = accept(listener_, nullptr, nullptr);
			if (client < 0)
				return;
			char buffer[256];
			while (recv(client, buffer, sizeof(buffer), 0) > 0) {
			}
			send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
			close(client);
		});
	}
	~scripted_answer()
	{
		shutdown(listener_, SHUT_RDWR);  // ends an accept still waiting
		thread_.join();
		close(listener_);
		unlink(path_.c_str());
	}

private:
	int listener_ = -1;
	std::string path_;
	std::thread thread_;
};

TEST_F(control_channel_test, an_answer_that_is_not_whole_is_garbled)
{
	struct answer_case {
		const char *name;
		std::string bytes;
		bool whole;
	};
	const answer_case cases[] = {
		{"a whole answer",
			std::string("ok\0"
				    "0\0"
				    "kernel/a\0",
				14),
			true},
		{"a whole failure",
			std::string("fail\0"
				    "why\0",
				9),
			true},
		{"nothing", "", false},
		{"truncated after its status", std::string("ok\0", 3), false},
		{"truncated inside a field",
			std::string("ok\0"
				    "0\0"
				    "kern",
				9),
			false},
		{"no NUL after the last path",
			std::string("ok\0"
				    "0\0"
				    "kernel/a",
				13),
			false},
		{"a failure with an extra field",
			std::string("fail\0"
				    "why\0"
				    "more\0",
				14),
			false},
		{"a failure without its reason", std::string("fail\0", 5), false},
		{"an unknown status",
			std::string("maybe\0"
				    "0\0",
				8),
			false},
		{"a count that is no number",
			std::string("ok\0"
				    "x\0",
				5),
			false},
	};
	for (const answer_case &row : cases) {
		scripted_answer server(path, row.bytes);
		control_answer answer;
		std::string error;
		EXPECT_EQ(control_ask(path, "q", &answer, &error), row.whole)
			<< row.name << ": " << error;
		if (!row.whole) {
			EXPECT_NE(error.find("is garbled"), std::string::npos)
				<< row.name << ": " << error;
		}
	}
}

TEST_F(control_channel_test, carries_the_predicate_and_the_answer_whole)
{
	control_server server;
	std::string error, received;
	ASSERT_TRUE(server.open(path, &error)) << error;
	server.start([&received](const std::string &predicate) {
		received = predicate;
		control_answer answer;
		answer.ok = true;
		answer.paths = {"kernel/First hit", "kernel/Line\nbreak"};
		return answer;
	});
	control_answer answer;
	const std::string predicate = "((name==\"*kernel*\")&&(x))\n";
	ASSERT_TRUE(control_ask(path, predicate, &answer, &error)) << error;
	EXPECT_EQ(received, predicate);
	EXPECT_TRUE(answer.ok);
	EXPECT_EQ(answer.paths,
		(std::vector<std::string>{"kernel/First hit", "kernel/Line\nbreak"}));
}

TEST_F(control_channel_test, carries_a_failure_and_its_reason)
{
	control_server server;
	std::string error;
	ASSERT_TRUE(server.open(path, &error)) << error;
	server.start([](const std::string &) {
		control_answer answer;
		answer.failure = "server answered 302";
		return answer;
	});
	control_answer answer;
	ASSERT_TRUE(control_ask(path, "q", &answer, &error)) << error;
	EXPECT_FALSE(answer.ok);
	EXPECT_EQ(answer.failure, "server answered 302");
	EXPECT_TRUE(answer.paths.empty());
}

TEST_F(control_channel_test, leaves_a_live_socket_alone_and_replaces_a_stale_one)
{
	control_server first;
	std::string error;
	ASSERT_TRUE(first.open(path, &error)) << error;
	first.start([](const std::string &) { return control_answer{true, "", {"a/b"}}; });
	control_server second;
	EXPECT_FALSE(second.open(path, &error));
	EXPECT_NE(error.find(path), std::string::npos) << error;
	control_answer answer;
	ASSERT_TRUE(control_ask(path, "q", &answer, &error))
		<< "the first still answers: " << error;
	EXPECT_EQ(answer.paths, std::vector<std::string>{"a/b"});

	// A socket file nobody serves any more, as a killed mount leaves it.
	control_server crashed;
	first.stop();
	ASSERT_TRUE(crashed.open(path, &error)) << error;
	crashed.start([](const std::string &) { return control_answer{true, "", {}}; });
	ASSERT_TRUE(control_ask(path, "q", &answer, &error)) << error;
	EXPECT_TRUE(answer.ok);
}

TEST_F(control_channel_test, a_missing_mount_is_an_error_naming_the_socket)
{
	control_answer answer;
	std::string error;
	EXPECT_FALSE(control_ask(path, "q", &answer, &error));
	EXPECT_NE(error.find(path), std::string::npos) << error;
}

}  // namespace
