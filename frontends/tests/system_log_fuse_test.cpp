// A mount in the background has no standard error anybody reads: what it says
// goes to the system log. The mount runs in a mount namespace of its own whose
// /dev is a fresh tmpfs, and /dev/log there is this test's own datagram
// socket, so the test reads exactly what syslog(3) sent.
#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <regex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "helpers/served_mount.h"
#include "test_support/loopback_server.h"

namespace {

// A datagram socket at path, or -1.
int log_socket_at(const std::string &path)
{
	int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	sockaddr_un address = {};
	address.sun_family = AF_UNIX;
	if (fd < 0 || path.size() >= sizeof(address.sun_path))
		return -1;
	path.copy(address.sun_path, path.size());
	if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
		close(fd);
		return -1;
	}
	return fd;
}

// The log's datagrams until one holds text, or after limit_ms.
std::vector<std::string> read_log_until(int fd, const std::string &text, int limit_ms)
{
	std::vector<std::string> lines;
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
	while (std::chrono::steady_clock::now() < deadline) {
		pollfd ready = {fd, POLLIN, 0};
		if (poll(&ready, 1, 100) != 1)
			continue;
		char datagram[2048];
		ssize_t got = recv(fd, datagram, sizeof(datagram), 0);
		if (got <= 0)
			continue;
		lines.emplace_back(datagram, (size_t)got);
		if (lines.back().find(text) != std::string::npos)
			break;
	}
	return lines;
}

// True once dir holds nothing: the mount has removed its control socket and
// files, which it does last, as it ends.
bool empty_within(const std::string &dir, int limit_ms)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
	for (;;) {
		std::vector<std::string> names;
		if (DIR *d = opendir(dir.c_str())) {
			names = read_names(d);
			closedir(d);
		}
		if (names.size() <= 2)
			return true;
		if (std::chrono::steady_clock::now() >= deadline)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
	}
}

// In the namespace: copies of the machine's FUSE mounts are let go first (they
// would hold other mounts up), /dev is made afresh with the log socket, then
// the mount goes to the background, one path search fails, and the volume is
// unmounted.
const char namespace_script[] = R"script(set -e
grep ' fuse' /proc/self/mounts | cut -d' ' -f2 | while read -r copy; do
	umount -l "$(printf '%b' "$copy")" 2>/dev/null || true
done
mount -t tmpfs none /dev
mknod -m 0666 /dev/null c 1 3
mknod -m 0666 /dev/fuse c 10 229
touch /dev/log
mount --bind "$1" /dev/log
XDG_RUNTIME_DIR=$2 "$3" mount --settings "$4" --server-port "$5" "$6"
trap 'fusermount3 -u "$6"' EXIT
stat "$6/?kernel" >/dev/null 2>&1 && echo "the search did not fail" && exit 1
exit 0
)script";

TEST(system_log, a_mount_in_the_background_logs_why_a_search_failed)
{
	std::string unusable = fuse_unavailable();
	if (!unusable.empty())
		GTEST_SKIP() << unusable;
	if (geteuid() != 0 || run_program({"unshare", "-m", "true"}).exit_status != 0)
		GTEST_SKIP() << "needs root and mount namespaces";
	loopback_server server({loopback_script::whole("HTTP/1.0 404 Not Found\r\n\r\n")});
	temp_directory work;
	std::string log = work.file("log"), runtime = work.file("run"), mnt = work.file("mnt");
	ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
	ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
	std::string settings = write_settings(work);
	int log_fd = log_socket_at(log);
	ASSERT_GE(log_fd, 0);

	program_result mounted = run_program({"unshare", "-m", "--propagation", "private", "sh",
		"-c", namespace_script, "sh", log, runtime, SORVEXFS_PROGRAM, settings,
		std::to_string(server.port()), mnt});
	std::vector<std::string> lines = read_log_until(log_fd, "search failed", 10000);
	close(log_fd);
	EXPECT_TRUE(empty_within(runtime + "/sorvexfs", 10000)) << "the mount did not end";
	ASSERT_EQ(mounted.exit_status, 0) << mounted.out << mounted.err;
	EXPECT_EQ(mounted.err, "") << "the mount said it on stderr";

	// syslog(3)'s datagram: <facility and level>, the time, the name and pid, the text.
	std::regex line("<([0-9]+)>[A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} sorvexfs\\[[0-9]+\\]: (.*)");
	std::smatch parts;
	ASSERT_FALSE(lines.empty()) << "nothing was logged";
	ASSERT_TRUE(std::regex_match(lines.back(), parts, line)) << lines.back();
	EXPECT_EQ(std::stoi(parts[1]), LOG_DAEMON | LOG_ERR) << lines.back();
	EXPECT_EQ(parts[2], "search failed for ?kernel: server answered 404");
}

}  // namespace
