// The kernel's caches of entries and status follow the volume: the mount lets
// the kernel keep what it looked up for a minute, so each change the volume
// makes must reach the kernel at once, before the command that caused it ends.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "helpers/served_mount.h"

namespace {

// A server that never answers: the search waits, its folder already made,
// until the server stops and the search fails.
class stalled_cache_fuse_test : public served_mount_test {
protected:
	stalled_cache_fuse_test() : served_mount_test(loopback_script::silent()) {}
};

class served_cache_fuse_test : public served_mount_test {
protected:
	served_cache_fuse_test() : served_mount_test(served_response) {}
};

nlink_t links_of(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0 ? st.st_nlink : 0;
}

TEST_F(stalled_cache_fuse_test, a_folder_the_volume_removes_is_gone_from_the_kernel_at_once)
{
	pid_t searching = start_program(sorvexfs_argv({"query", mount_point, "kernel"}),
		work.file("query.log"));
	ASSERT_EQ(server.wait_for_requests(1).size(), 1u) << read_file(work.file("query.log"));
	struct stat st;
	ASSERT_EQ(stat(at("kernel").c_str(), &st), 0)
		<< "the search folder is made before the request: " << strerror(errno);

	server.stop();
	EXPECT_EQ(wait_for_exit(searching, 30000), 1) << read_file(work.file("query.log"));
	errno = 0;
	EXPECT_EQ(stat(at("kernel").c_str(), &st), -1) << "the kernel still shows the folder";
	EXPECT_EQ(errno, ENOENT);
}

TEST_F(served_cache_fuse_test, the_roots_link_count_rises_as_soon_as_a_search_folder_appears)
{
	nlink_t root_links = links_of(mount_point);
	ASSERT_GT(root_links, 0u);
	program_result result = query({"kernel"});
	ASSERT_EQ(result.exit_status, 0) << result.err << mount_log();
	EXPECT_EQ(links_of(mount_point), root_links + 1) << "the kernel kept the root's old status";
}

}  // namespace
