// sorvexfs-searchd under a service manager: with NOTIFY_SOCKET set, as systemd
// sets it for a Type=notify unit, the server says READY=1 once it serves
// and STOPPING=1 when a signal stops it.
#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <regex>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "child_process.h"
#include "searchd_fixture.h"

namespace {

const int notice_wait_ms = 5000;

// A datagram socket standing in for the manager's notification socket.
class notify_socket {
public:
	explicit notify_socket(const std::string &path) : path_(path)
	{
		fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
		sockaddr_un address = {};
		address.sun_family = AF_UNIX;
		path.copy(address.sun_path, sizeof(address.sun_path) - 1);
		bound_ = fd_ >= 0 && bind(fd_, (sockaddr *)&address, sizeof(address)) == 0;
	}
	~notify_socket()
	{
		if (fd_ >= 0)
			close(fd_);
		unlink(path_.c_str());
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
	std::string path_;
	int fd_ = -1;
	bool bound_ = false;
};

TEST(ServiceManager, HearsReadyOnceServingAndStoppingOnSignal)
{
	searchd_test::scratch_dir dir;
	ASSERT_EQ(searchd_test::run_program({SEARCHD_PROGRAM, "index", "--index", dir.path("index"),
						    searchd_test::fixture("corpus.jsonl")})
			  .status,
		0);
	notify_socket manager(dir.path("notify"));
	ASSERT_TRUE(manager.bound());
	searchd_test::child_process server({SEARCHD_PROGRAM, "serve", "--listen", "127.0.0.1:0",
						   "--index", dir.path("index")},
		{"NOTIFY_SOCKET=" + dir.path("notify")});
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

}  // namespace
