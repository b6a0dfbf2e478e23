// sorvexfs-searchd under a service manager: with NOTIFY_SOCKET set, as systemd
// sets it for a Type=notify unit, the server says READY=1 once it serves
// and STOPPING=1 when a signal stops it, whether the socket is a path or
// an abstract name ("@name").
#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <poll.h>
#include <regex>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "child_process.h"
#include "searchd_fixture.h"

namespace {

const int notice_wait_ms = 5000;

// A datagram socket standing in for the manager's notification socket,
// named as NOTIFY_SOCKET names it.
class notify_socket {
public:
	explicit notify_socket(const std::string &name) : name_(name)
	{
		fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
		sockaddr_un address = {};
		address.sun_family = AF_UNIX;
		name.copy(address.sun_path, sizeof(address.sun_path) - 1);
		socklen_t size = sizeof(address);
		if (abstract()) {
			address.sun_path[0] = '\0';
			size = (socklen_t)(offsetof(sockaddr_un, sun_path) + name.size());
		}
		bound_ = fd_ >= 0 && bind(fd_, (sockaddr *)&address, size) == 0;
	}
	~notify_socket()
	{
		if (fd_ >= 0)
			close(fd_);
		if (!abstract())
			unlink(name_.c_str());
	}
	bool bound() const { return bound_; }
	// The next notice, or "" when none comes in time.
	std::string next_notice()
	{
		pollfd ready = {fd_, POLLIN, 0};
		if (poll(&ready, 1, notice_wait_ms) != 1)
			return "";
		char notice[256];
		ssize_t size = recv(fd_, notice, sizeof(notice), 0);
		return size > 0 ? std::string(notice, (size_t)size) : "";
	}

private:
	bool abstract() const { return name_[0] == '@'; }

	std::string name_;
	int fd_ = -1;
	bool bound_ = false;
};

class ServiceManager : public testing::TestWithParam<const char *> {};

TEST_P(ServiceManager, HearsReadyOnceServingAndStoppingOnSignal)
{
	searchd_test::scratch_dir dir;
	std::string socket_name =
		GetParam()[0] == '@' ? GetParam() + std::to_string(getpid()) : dir.path(GetParam());
	ASSERT_EQ(run_program({SEARCHD_PROGRAM, "index", "--index", dir.path("index"),
				      searchd_test::fixture("corpus.jsonl")})
			  .exit_status,
		0);
	notify_socket manager(socket_name);
	ASSERT_TRUE(manager.bound());
	searchd_test::child_process server({SEARCHD_PROGRAM, "serve", "--listen", "127.0.0.1:0",
						   "--index", dir.path("index")},
		{"NOTIFY_SOCKET=" + socket_name});
	ASSERT_EQ(manager.next_notice(), "READY=1");
	ASSERT_TRUE(server.wait_for_line("at http://127.0.0.1:")) << server.errors();
	std::smatch port;
	ASSERT_TRUE(std::regex_search(server.errors(), port,
		std::regex("at http://127\\.0\\.0\\.1:([0-9]+)/")));
	EXPECT_EQ(searchd_test::exchange(std::stoi(port[1]),
			  searchd_test::volume_request("/search?num=3&q=kernel"))
			  .status(),
		200)
		<< "not serving when it said READY=1";
	EXPECT_EQ(server.stop(SIGTERM), 0) << server.errors();
	EXPECT_EQ(manager.next_notice(), "STOPPING=1");
}

// A socket file in the test's folder, or an abstract name made unique by
// the test's process id.
INSTANTIATE_TEST_SUITE_P(SocketNames, ServiceManager,
	testing::Values("notify", "@sorvexfs-notify-"),
	[](const testing::TestParamInfo<const char *> &info) {
		return std::string(info.param[0] == '@' ? "Abstract" : "Path");
	});

}  // namespace
