// The mount's control channel between a server and `sorvexfs query`: where the
// socket lives and with which modes, the answer carried whole, the socket of a
// mount still at its point left alone, queries only for the mount's device, and
// its safety checks: directories others may enter, socket paths that do not
// fit, requests over the limit however they arrive, and answers not whole.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "frontends/control/control_channel.h"
#include "frontends/control/mount_identity.h"
#include "helpers/program_runner.h"
#include "helpers/unix_client.h"

namespace {

// The longest request the server reads.
const size_t request_limit = 64 * 1024;
// Bytes in sockaddr_un's path, the NUL included.
const size_t socket_path_room = sizeof(sockaddr_un{}.sun_path);

// A message of the channel: each field ended by a NUL.
std::string ended(std::initializer_list<std::string> fields)
{
	// An empty field still adds its NUL, so fields can be counted by their ends: {"query",
	// "0:4242", ""} becomes 6 + 7 + 1 = 14 bytes. The NUL is added as a char because a "\0"
	// literal would be taken as an empty C string and add nothing.
	std::string message;
	for (const std::string &field : fields)
		message += field + '\0';
	return message;
}

// Gives each test a runtime directory of its own and, in path, the socket path for mount_point
// below it. No server is started here; tests open one on path, or leave it out to see what a
// client says then.
class control_channel_test : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_FALSE(runtime.path().empty());
		setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
		std::string error;
		// This call also makes the sorvexfs directory below the runtime directory. Tests that
		// change its mode or bind a socket in it depend on that.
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
	// The slash at the end of the prefix shows that the socket lies inside the sorvexfs directory
	// and not beside it under a similar name.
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
	// The file has to go with the server, or a client would find a socket nobody listens on.
	EXPECT_NE(access(path.c_str(), F_OK), 0) << "stop removes the socket";
}

TEST_F(control_channel_test, names_differ_per_mount_point)
{
	std::string other, error;
	// The second point has the first as its prefix, so a name cut short or built from a part of
	// the path would show up as equal.
	ASSERT_TRUE(control_socket_path("/mnt/web2", true, &other, &error)) << error;
	EXPECT_NE(other, path);
}

TEST_F(control_channel_test, refuses_a_directory_others_can_enter)
{
	// SetUp already made the directory with mode 0700. Loosening it afterwards shows that the mode
	// is checked on each call and not just when the directory is made.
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
	// Any one bit for group or others is enough to be refused. 0710 and 0701 give no right to list
	// the directory, but the execute bit alone lets another user reach a name inside it.
	const mode_case cases[] = {{0700, false}, {0750, true}, {0770, true}, {0710, true},
		{0705, true}, {0701, true}};
	for (const mode_case &row : cases) {
		// All rows share the one directory, so each sets its full mode and does not depend on the
		// row before.
		ASSERT_EQ(chmod((runtime.path() + "/sorvexfs").c_str(), row.mode), 0);
		std::string again, error;
		EXPECT_EQ(control_socket_path(mount_point, true, &again, &error), !row.refused)
			<< std::oct << row.mode;
		if (row.refused) {
			EXPECT_NE(error.find("not a directory private to this user"),
				std::string::npos)
				<< std::oct << row.mode << ": " << error;
		}
	}
}

// A runtime directory, made below base, whose control socket path for a mount
// point is length bytes; the socket's name has the same length for every point.
std::string runtime_for_socket_path(const temp_directory &base, size_t length)
{
	// The first path is made with base itself as the runtime directory, to measure how many bytes
	// are added below one. Callers are left with XDG_RUNTIME_DIR set to the longer directory.
	setenv("XDG_RUNTIME_DIR", base.path().c_str(), 1);
	std::string path, error;
	if (!control_socket_path("/mnt/web", true, &path, &error))
		return "";
	size_t below = path.size() - base.path().size();  // what the runtime directory adds
	// Pads one directory name until the sum fits. For length 107, a base of 11 bytes and 40 bytes
	// below, the name gets 107 - 40 - 11 - 1 = 55 letters; the directory is then 11 + 1 + 55 = 67
	// bytes and the socket path 67 + 40 = 107. The length must be larger than base, slash and the
	// part below together, since the subtraction is unsigned.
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
	// On Linux sun_path has 108 bytes: a path of 107 and its NUL fill it, and a path of 108 leaves
	// the NUL no place.
	const length_case cases[] = {{socket_path_room - 1, true}, {socket_path_room, false}};
	for (const length_case &row : cases) {
		temp_directory base;
		std::string dir = runtime_for_socket_path(base, row.length);
		ASSERT_FALSE(dir.empty());
		std::string socket, error;
		// Making the path succeeds for both lengths; it is open and control_ask that refuse the
		// long one.
		ASSERT_TRUE(control_socket_path(mount_point, true, &socket, &error)) << error;
		// Makes sure the padding hit the exact length, as one byte off would test the wrong side
		// of the limit.
		ASSERT_EQ(socket.size(), row.length);
		control_server server;
		EXPECT_EQ(server.open(socket, mount_point, &error), row.fits) << row.length;
		control_answer answer;
		if (row.fits) {
			server.start(device, [](const std::string &, bool) {
				return control_answer{true, "", {"a"}, 0, {}};
			});
			EXPECT_TRUE(control_ask(socket, device, "q", &answer, &error)) << error;
			continue;
		}
		EXPECT_NE(error.find("is too long"), std::string::npos) << error;
		// No server listens here, yet the client has to name the length as the reason and not a
		// missing mount.
		EXPECT_FALSE(control_ask(socket, device, "q", &answer, &error));
		EXPECT_NE(error.find("is too long"), std::string::npos) << error;
		// Said without the socket's own path, which is the mount's business.
		const std::string too_long = "the runtime directory's path is too long for the "
					     "mount's control socket (" +
			std::to_string(socket_path_room - 1) +
			" bytes at most); set XDG_RUNTIME_DIR to a shorter directory";
		// The long runtime directory also serves as the mount point asked for. The command line
		// itself is fine, so the status is 1, for a failure, and not 2.
		program_result query = run_program(sorvexfs_argv({"query", dir, "kernel"}));
		EXPECT_EQ(query.exit_status, 1);
		EXPECT_EQ(query.err,
			"sorvexfs: no sorvexfs mount answers for " + dir + ": " + too_long +
				"; mount it with 'sorvexfs mount " + dir + "'\n");
		// The mount gives up before it reaches FUSE; were it to mount, it is undone.
		program_result mount = run_program(sorvexfs_argv({"mount", "-f", dir}), 10000);
		if (is_mounted(dir))
			run_program({"fusermount3", "-uz", dir}, 10000);
		EXPECT_EQ(mount.exit_status, 1);
		EXPECT_EQ(mount.err, "sorvexfs: " + too_long + "\n");
	}
}

// Sends the request in writes of piece bytes, then reads the raw answer.
std::string ask_in_pieces(const std::string &path, const std::string &request, size_t piece)
{
	int fd = unix_client(path, 10);
	// No test expects this text, so a failed connect shows up in the comparison of answers instead
	// of passing for an empty one.
	if (fd < 0)
		return "<connect failed>";
	// The last write takes what is left: 65536 bytes in pieces of 1000 are 65 full writes and one
	// of 536. The server may refuse and close before it has everything, so a failed send just ends
	// the loop and the answer is still read. MSG_NOSIGNAL turns the SIGPIPE that would end the
	// test program into an error.
	for (size_t at = 0; at < request.size(); at += piece)
		if (send(fd, request.data() + at, std::min(piece, request.size() - at),
			    MSG_NOSIGNAL) < 0)
			break;
	// Ending the write side tells the server the request is over, while the answer can still come
	// back on the same socket.
	shutdown(fd, SHUT_WR);
	std::string answer;
	char buffer[4096];
	// An answer may arrive in several parts; the loop collects them until the server closes. The
	// length is passed to append because the bytes contain NULs.
	for (ssize_t got; (got = recv(fd, buffer, sizeof(buffer), 0)) > 0;)
		answer.append(buffer, (size_t)got);
	close(fd);
	return answer;
}

TEST_F(control_channel_test, a_request_over_the_limit_is_refused_however_it_arrives)
{
	control_server server;
	std::string error;
	ASSERT_TRUE(server.open(path, mount_point, &error)) << error;
	// The handler stores the size while a request is served and the test reads it from its own
	// thread, hence the atomic.
	std::atomic<size_t> handled{0};
	server.start(device, [&handled](const std::string &predicate, bool) {
		handled = predicate.size();
		return control_answer{true, "", {}, 0, {}};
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
	// The bytes a request takes besides its predicate, which are 14 here. A predicate of 65536 -
	// 14 = 65522 letters therefore makes a request of exactly the limit, and one of 65523 is a
	// byte over.
	const std::string framing = ended({"query", device, ""});
	for (const size_case &row : cases) {
		// Back to 0, so that a refused row cannot pass or fail on the size left by the row before.
		handled = 0;
		std::string predicate(row.size - framing.size(), 'q');
		std::string answer =
			ask_in_pieces(path, ended({"query", device, predicate}), row.piece);
		// A request over the limit must not reach the handler at all, not even cut down to the
		// limit.
		EXPECT_EQ(handled, row.read ? predicate.size() : 0) << row.name;
		// A refusal is a proper answer as well: it begins with the device, then "fail" and the
		// reason, so a client can read it like any other.
		EXPECT_EQ(answer,
			row.read ? ended({device, "ok", "0"})
				 : ended({device, "fail", "the request could not be read"}))
			<< row.name;
	}
}

// Answers one connection with the given bytes once its request has ended.
class scripted_answer {
public:
	// The socket is bound and listening before the thread starts, so a client may connect as soon
	// as the constructor returns. The path must be free at that point, as bind fails on an
	// existing file.
	scripted_answer(const std::string &path, std::string bytes)
	{
		sockaddr_un address{};
		address.sun_family = AF_UNIX;
		// The structure starts zeroed and one byte less than its room is copied, so the path keeps
		// its NUL.
		std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
		listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
		bool listening = bind(listener_, reinterpret_cast<sockaddr *>(&address),
					 sizeof(address)) == 0 &&
			listen(listener_, 1) == 0;
		EXPECT_TRUE(listening) << path << ": " << strerror(errno);
		path_ = path;
		// The bytes are captured by value because the thread outlives the constructor's parameter.
		thread_ = std::thread([this, bytes] {
			int client = accept(listener_, nullptr, nullptr);
			if (client < 0)
				return;
			char buffer[256];
			// Reads the request to its end before answering. Closing a Unix socket with unread
			// bytes can give the client a reset in place of the answer. The loop ends when the
			// client shuts down its write side.
			while (recv(client, buffer, sizeof(buffer), 0) > 0) {
			}
			send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
			close(client);
		});
	}
	~scripted_answer()
	{
		shutdown(listener_, SHUT_RDWR);  // ends an accept still waiting
		// The thread still uses the listener until it is joined, so the descriptor is closed after
		// that; closed earlier, its number could be given to another file while accept uses it.
		thread_.join();
		close(listener_);
		// Lets the next scripted_answer bind the same path; the table below makes one for each
		// row.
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
	// An answer is the device and a status, then a number and any paths after "ok", or exactly one
	// reason after "fail". The number does not count the paths: the first row has 0 and one path
	// and is whole. Every field needs its NUL, since a path cut short would otherwise look like a
	// complete, shorter one.
	const answer_case cases[] = {
		{"a whole answer", ended({device, "ok", "0", "kernel/a"}), true},
		{"a whole failure", ended({device, "fail", "why"}), true},
		{"nothing", "", false},
		{"only the device", ended({device}), false},
		{"truncated after its status", ended({device, "ok"}), false},
		{"truncated inside a field", ended({device, "ok", "0"}) + "kern", false},
		{"no NUL after the last path", ended({device, "ok", "0"}) + "kernel/a", false},
		{"a failure with an extra field", ended({device, "fail", "why", "more"}), false},
		{"a failure without its reason", ended({device, "fail"}), false},
		{"an unknown status", ended({device, "maybe", "0"}), false},
		{"a count that is no number", ended({device, "ok", "x"}), false},
		{"a count below zero", ended({device, "ok", "-1"}), false},
	};
	for (const answer_case &row : cases) {
		scripted_answer server(path, row.bytes);
		control_answer answer;
		std::string error;
		// "a whole failure" is true here as well: the return value says that the answer could be
		// read, not that the query worked.
		EXPECT_EQ(control_ask(path, device, "q", &answer, &error), row.whole)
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
	ASSERT_TRUE(server.open(path, mount_point, &error)) << error;
	server.start(device, [&received](const std::string &predicate, bool) {
		received = predicate;
		control_answer answer;
		answer.ok = true;
		// The second path holds a newline, which would split it in two if paths were separated by
		// lines; NUL cannot occur in a path.
		answer.paths = {"kernel/First hit", "kernel/Line\nbreak"};
		return answer;
	});
	control_answer answer;
	// Quotes, operators and the newline at the end have to arrive byte for byte; the server gets
	// the text as it was given.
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
	server.start(device, [](const std::string &, bool) {
		// ok is left as it starts out, which has to be false for the checks below to hold.
		control_answer answer;
		answer.failure = "server answered 302";
		return answer;
	});
	control_answer answer;
	// Two results are kept apart: control_ask returns true because the exchange was complete, and
	// answer.ok is false because the query behind it failed.
	ASSERT_TRUE(control_ask(path, device, "q", &answer, &error)) << error;
	EXPECT_FALSE(answer.ok);
	EXPECT_EQ(answer.failure, "server answered 302");
	EXPECT_TRUE(answer.paths.empty());
}

// Attributes ride beside their paths; a refresh carries the folder's id and
// the answer's reason, and only to a mount that serves refreshes.
TEST_F(control_channel_test, carries_attributes_and_refreshes)
{
	control_server server;
	std::string error;
	int64_t refreshed = 0;
	ASSERT_TRUE(server.open(path, mount_point, &error)) << error;
	server.start(
		device,
		[](const std::string &, bool attributes) {
			control_answer answer;
			answer.ok = true;
			answer.paths = {"a/x", "a/y"};
			// Each attribute text belongs to the path at the same index, "{}" to "a/y". The
			// handler fills them in when the flag from the request asks for them.
			if (attributes)
				answer.attributes = {"{\"n\":1}", "{}"};
			return answer;
		},
		[&refreshed](int64_t folder) {
			refreshed = folder;
			control_answer answer;
			answer.failure = "server answered 500";
			return answer;
		});
	control_answer answer;
	ASSERT_TRUE(control_ask(path, device, "q", &answer, &error, true)) << error;
	EXPECT_EQ(answer.paths, (std::vector<std::string>{"a/x", "a/y"}));
	EXPECT_EQ(answer.attributes, (std::vector<std::string>{"{\"n\":1}", "{}"}));
	// The same question without the last argument must come back without attributes, which shows
	// that the flag travels with the request and is off by default.
	control_answer plain;
	ASSERT_TRUE(control_ask(path, device, "q", &plain, &error)) << error;
	EXPECT_EQ(plain.paths, (std::vector<std::string>{"a/x", "a/y"}));
	EXPECT_TRUE(plain.attributes.empty());
	control_answer refresh;
	ASSERT_TRUE(control_refresh(path, device, 4242, &refresh, &error)) << error;
	EXPECT_EQ(refreshed, 4242);
	EXPECT_FALSE(refresh.ok);
	EXPECT_EQ(refresh.failure, "server answered 500");
	// Frees the socket path, so that the next server can open it for the same mount point.
	server.stop();

	control_server no_refresh;
	ASSERT_TRUE(no_refresh.open(path, mount_point, &error)) << error;
	// Started without a refresh handler. A refresh then gets an answer all the same, a failure in
	// the words used for a request that cannot be read, so control_refresh still returns true.
	no_refresh.start(device, [](const std::string &, bool) { return control_answer{}; });
	ASSERT_TRUE(control_refresh(path, device, 1, &refresh, &error)) << error;
	EXPECT_EQ(refresh.failure, "the request could not be read");
}

// A refresh names its folder by a node id in decimal, nothing else: any other
// text is refused without a refresh, and a good id reaches the mount as it is.
TEST_F(control_channel_test, a_refresh_names_its_folder_by_a_node_id_alone)
{
	control_server server;
	std::string error;
	ASSERT_TRUE(server.open(path, mount_point, &error)) << error;
	std::atomic<int64_t> refreshed{0};
	server.start(
		device, [](const std::string &, bool) { return control_answer{}; },
		[&refreshed](int64_t folder) {
			refreshed = folder;
			return control_answer{true, "", {}, 0, {}};
		});
	struct id_case {
		const char *name;
		// Kept as text, because control_refresh takes a number and could not send most of these
		// rows; the requests are built by hand and sent raw.
		std::string id;
		int64_t refreshed;  // 0: refused
	};
	// The rows fix a stricter reading than strtoll gives, which would skip the space, take the
	// plus sign and stop quietly after the 5 of "5abc". The largest int64_t passes and the number
	// one above it is refused, not wrapped or cut to the limit.
	const id_case cases[] = {
		{"an id", "42", 42},
		{"the largest id", "9223372036854775807", INT64_MAX},
		{"nothing", "", 0},
		{"a word", "abc", 0},
		{"digits with more after", "5abc", 0},
		{"a space before", " 5", 0},
		{"a sign", "+5", 0},
		{"below zero", "-1", 0},
		{"zero", "0", 0},
		{"out of range", "9223372036854775808", 0},
	};
	const std::string refused =
		ended({device, "fail", "the request names no folder by its node id"});
	for (const id_case &row : cases) {
		refreshed = 0;
		std::string answer = ask_in_pieces(path, ended({"refresh", device, row.id}), 4096);
		// No row expects a refresh of folder 0, so 0 can stand for a handler that was not called.
		EXPECT_EQ(refreshed, row.refreshed) << row.name;
		if (row.refreshed == 0)
			EXPECT_EQ(answer, refused) << row.name;
		else
			EXPECT_EQ(answer, ended({device, "ok", "0"})) << row.name;
	}
}

TEST_F(control_channel_test, refuses_a_second_mount_while_the_first_is_at_the_point)
{
	std::string root_device, error;
	// The root is a mount point on every system. A server started with its real device therefore
	// looks like a mount still at its point, without mounting anything.
	ASSERT_TRUE(device_of_path("/", &root_device, &error)) << error;
	control_server first;
	ASSERT_TRUE(first.open(path, "/", &error)) << error;
	first.start(root_device, [](const std::string &, bool) {
		return control_answer{true, "", {"a/b"}, 0, {}};
	});
	control_server second;
	EXPECT_FALSE(second.open(path, "/", &error));
	// Both servers live in this process, so the pid told for the first one is the test's own.
	EXPECT_EQ(error, "already mounted at / (pid " + std::to_string(getpid()) + ")");
	control_answer answer;
	// The refused open must not have removed or replaced the socket file on its way to failing.
	ASSERT_TRUE(control_ask(path, root_device, "q", &answer, &error))
		<< "the first still answers: " << error;
	EXPECT_EQ(answer.paths, std::vector<std::string>{"a/b"});
}

TEST_F(control_channel_test, replaces_a_socket_whose_mount_left_the_point_or_died)
{
	control_server lazily_unmounted;
	std::string error;
	ASSERT_TRUE(lazily_unmounted.open(path, mount_point, &error)) << error;
	// Nothing at the mount point has device 0:1, so this server counts as a mount that has left,
	// although it still runs and listens.
	lazily_unmounted.start("0:1", [](const std::string &, bool) {
		return control_answer{true, "", {"old"}, 0, {}};
	});
	control_server mounted;
	// Opening succeeds while the old server is still listening: what decides is whether its mount
	// is at the point, not whether it answers.
	ASSERT_TRUE(mounted.open(path, mount_point, &error)) << error;
	mounted.start(device, [](const std::string &, bool) {
		return control_answer{true, "", {"new"}, 0, {}};
	});
	// The order matters here. The old server stops after the new one took over the path, so it
	// must leave alone a socket file that is no longer its own.
	lazily_unmounted.stop();
	control_answer answer;
	ASSERT_TRUE(control_ask(path, device, "q", &answer, &error))
		<< "the old mount's end leaves the new socket: " << error;
	EXPECT_EQ(answer.paths, std::vector<std::string>{"new"});

	// A socket file nobody serves any more, as a killed mount leaves it.
	control_server crashed;
	mounted.stop();
	ASSERT_TRUE(crashed.open(path, mount_point, &error)) << error;
	crashed.start(device, [](const std::string &, bool) {
		return control_answer{true, "", {}, 0, {}};
	});
	ASSERT_TRUE(control_ask(path, device, "q", &answer, &error)) << error;
	EXPECT_TRUE(answer.ok);
}

TEST_F(control_channel_test, serves_and_takes_answers_only_for_the_mount_of_its_device)
{
	control_server server;
	std::string error;
	ASSERT_TRUE(server.open(path, mount_point, &error)) << error;
	bool asked = false;
	server.start(device, [&asked](const std::string &, bool) {
		asked = true;
		return control_answer{true, "", {"a/b"}, 0, {}};
	});
	control_answer answer;
	// The client expects device 0:1 while the server serves 0:4242. The paths would belong to
	// another file system, so the call fails even though a server answers.
	EXPECT_FALSE(control_ask(path, "0:1", "q", &answer, &error));
	EXPECT_EQ(error,
		"the sorvexfs mount that answers was unmounted from it (another file system stands there now)");
	EXPECT_FALSE(asked) << "no query runs for another mount";
}

TEST_F(control_channel_test, a_missing_mount_is_said_in_words_without_the_socket)
{
	control_answer answer;
	std::string error;
	// SetUp made the directory but no server opened the socket, so there is nothing to connect to.
	EXPECT_FALSE(control_ask(path, device, "q", &answer, &error));
	// Comparing the whole text also shows that neither the socket's path nor a system error is
	// added to it.
	EXPECT_EQ(error, "no mount is there");
}

}  // namespace
