// The volume mounted through FUSE, driven as a shell user drives it: listings,
// stat and df figures, README, folders made and removed, the errno of every
// refused operation, many listings at once, and unmounts that free the whole
// volume (the program exits 0 only when the unmount left nothing behind).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "emul/vfs.h"
#include "frontends/volume/volume_setup.h"
#include "helpers/host_reads.h"
#include "helpers/program_runner.h"

namespace {

using mount_fuse_test = fuse_mount_test;

// Three tests rest on this figure: the size stat gives, the bytes read through the mount, and the
// check that refused operations left README whole. In 512-byte units 288 bytes round up to 1
// block, so a change to README's text has to be matched here.
const size_t readme_size = 288;
// 69 bytes is the longest name the volume takes, the figure statvfs gives as f_namemax. The pair
// tests both sides of the limit: mkdir accepts 69 and answers ENAMETOOLONG at 70.
const std::string long_name_69(69, 'n');
const std::string long_name_70(70, 'n');

// README as the volume holds it, read through the host in this process.
std::string volume_readme()
{
	// This is a second volume, set up inside the test process and separate from the one the mount
	// program serves, so the comparison does not pass through FUSE on both sides. If it cannot be
	// set up, the error text is returned in place of the contents and shows up in the failed
	// comparison.
	mounted_volume volume;
	std::string error;
	if (!volume_mount(&volume, &error))
		return error;
	int64 id = 0;
	std::string bytes;
	// The id from a successful lookup is handed back with vfs_put before the volume is unmounted.
	// A failed lookup leaves bytes empty, which cannot equal the 288 bytes expected.
	if (vfs_lookup(volume.id, volume.root, "README", &id) == 0) {
		bytes = read_file(volume.id, id);
		vfs_put(volume.id, id);
	}
	volume_unmount(volume, &error);
	return bytes;
}

TEST_F(mount_fuse_test, root_lists_in_the_volumes_order)
{
	// The order is part of the expectation: ".." comes before ".", then the entries from newest to
	// oldest, which for the built-in ones means inode 4, 3, 2.
	EXPECT_EQ(listing(mount_point),
		(std::vector<std::string>{"..", ".", "Author", "README", "Search Sorvex"}));
}

// One row of what stat must give. The name is relative to the mount point, and the empty name
// stands for the root.
struct node_figures {
	const char *name;
	ino_t ino;
	mode_t mode;
	off_t size;
	blkcnt_t blocks;  // of 512 bytes, a part counting whole
};

// The kernel's FUSE protocol is learnt at the mount's start; --version asks a
// running mount of the user for it.
TEST_F(mount_fuse_test, the_version_tells_the_kernels_fuse_protocol_as_a_mount_learnt_it)
{
	program_result version = run_program(sorvexfs_argv({"--version"}));
	EXPECT_EQ(version.exit_status, 0);
	std::vector<std::string> lines;
	std::istringstream text(version.out);
	for (std::string line; std::getline(text, line);)
		lines.push_back(line);
	// This stops the test before lines[2] is indexed. The second line is counted but its text is
	// not checked.
	ASSERT_EQ(lines.size(), 3u) << version.out;
	EXPECT_EQ(lines[0], std::string("sorvexfs ") + SORVEXFS_VERSION);
	std::smatch protocol;
	// The first group is the minor protocol number, the second the mount point that supplied it.
	// regex_match has to consume the whole line, so extra text before or after fails as well.
	std::regex told("FUSE kernel protocol 7\\.([0-9]+) \\(told by the mount at (.*)\\)");
	ASSERT_TRUE(std::regex_match(lines[2], protocol, told)) << lines[2];
	EXPECT_GE(std::stoi(protocol[1]), 26) << "no kernel since Linux 4.17 offers less";
	EXPECT_EQ(protocol[2], mount_point);
}

TEST_F(mount_fuse_test, nodes_state_their_figures)
{
	const node_figures nodes[] = {
		{"", 1, S_IFDIR | 0777, 0, 0},
		{"Search Sorvex", 2, S_IFREG | 0444, 0, 0},
		{"README", 3, S_IFREG | 0444, (off_t)readme_size, 1},
		{"Author", 4, S_IFREG | 0444, 0, 0},
	};
	for (const node_figures &node : nodes) {
		struct stat st;
		ASSERT_EQ(stat(at(node.name).c_str(), &st), 0)
			<< node.name << ": " << strerror(errno);
		EXPECT_EQ(st.st_ino, node.ino) << node.name;
		// The whole mode is compared, file type and permission bits together, so a folder shown as
		// a file fails here too.
		EXPECT_EQ(st.st_mode, node.mode) << node.name;
		EXPECT_EQ(st.st_size, node.size) << node.name;
		EXPECT_EQ(st.st_blocks, node.blocks) << node.name;
		EXPECT_EQ(st.st_blksize, 1024) << node.name;
		// The mount program is started by this test and runs as the same user, so its nodes are
		// expected to carry the test's own ids.
		EXPECT_EQ(st.st_uid, getuid()) << node.name;
		EXPECT_EQ(st.st_gid, getgid()) << node.name;
		EXPECT_EQ(st.st_atime, st.st_mtime) << node.name;
		EXPECT_EQ(st.st_mtime, st.st_ctime) << node.name;
	}
	struct stat root;
	ASSERT_EQ(stat(mount_point.c_str(), &root), 0);
	// Files count here as well as folders: 1 + 3 built-in entries = 4. A program that takes
	// st_nlink - 2 as the number of subfolders would be misled by this volume.
	EXPECT_EQ(root.st_nlink, 4u) << "one link, and one more for each entry made in the root";
}

TEST_F(mount_fuse_test, df_counts_the_nodes_in_use)
{
	struct statvfs st;
	ASSERT_EQ(statvfs(mount_point.c_str(), &st), 0) << strerror(errno);
	EXPECT_EQ(st.f_bsize, 1024u);
	EXPECT_EQ(st.f_blocks, 0u);
	EXPECT_EQ(st.f_files, 5000u);
	// 5000 nodes in total less 4 in use leaves 4996; the folder made below takes one more and
	// leaves 4995.
	EXPECT_EQ(st.f_ffree, 4996u) << "the root and the three built-in entries are in use";
	EXPECT_EQ(st.f_namemax, 69u);
	ASSERT_EQ(mkdir(at("notes").c_str(), 0755), 0) << strerror(errno);
	ASSERT_EQ(statvfs(mount_point.c_str(), &st), 0);
	EXPECT_EQ(st.f_ffree, 4995u);

	// The volume reports 0 blocks, and df leaves such filesystems out of its general list, so the
	// mount point is named outright. -P keeps the entry on one line, -i makes the columns count
	// nodes: 5000 in total, 5 used with the new folder, 4995 free.
	program_result df = run_program({"df", "-i", "-P", mount_point});
	ASSERT_EQ(df.exit_status, 0) << df.err;
	std::istringstream lines(df.out);
	std::string header, filesystem, inodes, used, free;
	std::getline(lines, header);
	lines >> filesystem >> inodes >> used >> free;
	EXPECT_EQ(filesystem + " " + inodes + " " + used + " " + free, "sorvexfs 5000 5 4995")
		<< df.out;
}

TEST_F(mount_fuse_test, readme_reads_as_the_volume_holds_it)
{
	std::string through_fuse = read_file(at("README"));
	EXPECT_EQ(through_fuse.size(), readme_size);
	EXPECT_EQ(through_fuse, volume_readme());
	// A separate program reads the file again, with its own open and its own read sizes, and must
	// get the same bytes.
	program_result cat = run_program({"cat", at("README")});
	EXPECT_EQ(cat.exit_status, 0) << cat.err;
	EXPECT_EQ(cat.out, through_fuse);
	EXPECT_EQ(read_file(at("Author")), "") << "nodes without contents read as empty";
}

struct refusal {
	const char *name;
	std::function<int(const std::string &root)> attempt;  // -1 with errno, as a call fails
	int error;
};

// The refusal may come from open or from write; both end as -1 with errno set, the form the
// refusals table expects.
int write_to(const std::string &path)
{
	int fd = open(path.c_str(), O_WRONLY);
	if (fd < 0)
		return -1;
	ssize_t written = write(fd, "x", 1);
	// close may overwrite errno, so the value write left is kept and put back afterwards.
	int error = errno;
	close(fd);
	errno = error;
	return written < 0 ? -1 : 0;
}

std::string in(const std::string &root, const std::string &name)
{
	return root + "/" + name;
}

// The rows run in order against one mount, so an attempt that wrongly succeeds can change what
// later rows meet. If the symlink were made, for instance, the hard link of the same name would
// meet EEXIST instead of EROFS.
const refusal refusals[] = {
	{"rm README", [](const std::string &r) { return unlink(in(r, "README").c_str()); }, EROFS},
	{"rm the query template",
		[](const std::string &r) { return unlink(in(r, "Search Sorvex").c_str()); }, EROFS},
	{"rmdir a missing name",
		[](const std::string &r) { return rmdir(in(r, "missing").c_str()); }, ENOENT},
	{"mkdir README", [](const std::string &r) { return mkdir(in(r, "README").c_str(), 0755); },
		EEXIST},
	{"mkdir a 70-character name",
		[](const std::string &r) { return mkdir(in(r, long_name_70).c_str(), 0755); },
		ENAMETOOLONG},
	{"mkdir inside a file",
		[](const std::string &r) { return mkdir(in(r, "README/x").c_str(), 0755); },
		ENOTDIR},
	{"create a file",
		[](const std::string &r) {
			// No entry is called "new", so O_EXCL has nothing to object to and the errno must come
			// from the refused creation.
			return open(in(r, "new").c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
		},
		EROFS},
	{"touch README",
		[](const std::string &r) {
			// Null times mean "set both to now", the request touch makes.
			return utimensat(AT_FDCWD, in(r, "README").c_str(), nullptr, 0);
		},
		EROFS},
	{"truncate README",
		[](const std::string &r) { return truncate(in(r, "README").c_str(), 0); }, EROFS},
	{"write README", [](const std::string &r) { return write_to(in(r, "README")); }, EROFS},
	{"open README to replace it",
		[](const std::string &r) {
			// README's mode 0444 has no write bits, yet the errno expected is EROFS, not the
			// EACCES of a permission check.
			return open(in(r, "README").c_str(), O_WRONLY | O_TRUNC);
		},
		EROFS},
	{"chmod README", [](const std::string &r) { return chmod(in(r, "README").c_str(), 0644); },
		EROFS},
	{"rename README",
		[](const std::string &r) {
			return rename(in(r, "README").c_str(), in(r, "README2").c_str());
		},
		EROFS},
	{"symlink", [](const std::string &r) { return symlink("README", in(r, "link").c_str()); },
		EROFS},
	{"hard link",
		[](const std::string &r) {
			return link(in(r, "README").c_str(), in(r, "link").c_str());
		},
		EROFS},
	{"setxattr",
		[](const std::string &r) {
			// Extended attributes are expected to be refused as unsupported, not as read-only, so
			// this row and the next differ from the other changes to README.
			return setxattr(in(r, "README").c_str(), "user.note", "x", 1, 0);
		},
		ENOTSUP},
	{"removexattr",
		[](const std::string &r) {
			return removexattr(in(r, "README").c_str(), "user.BEOS:TYPE");
		},
		ENOTSUP},
};

TEST_F(mount_fuse_test, refused_operations_give_the_errno_of_their_status)
{
	for (const refusal &row : refusals) {
		// Cleared for each row, so that an errno left by the row before cannot pass for this
		// one's.
		errno = 0;
		int result = row.attempt(mount_point);
		// Copied at once, because the checks below may make calls of their own that change errno.
		int error = errno;
		EXPECT_LT(result, 0) << row.name << " succeeded";
		EXPECT_EQ(error, row.error) << row.name << ": " << strerror(error);
	}
	// The errno alone would not show a change made before the refusal, so the size and the listing
	// are compared once all rows have run.
	EXPECT_EQ(read_file(at("README")).size(), readme_size) << "README is unchanged";
	EXPECT_EQ(listing(mount_point),
		(std::vector<std::string>{"..", ".", "Author", "README", "Search Sorvex"}));
}

TEST_F(mount_fuse_test, folders_are_made_listed_and_removed)
{
	// mkdir takes the process's umask off the mode. 0750 comes through the usual 022 unchanged,
	// which lets the test below expect exactly 0750.
	ASSERT_EQ(mkdir(at("notes").c_str(), 0750), 0) << strerror(errno);
	ASSERT_EQ(mkdir(at(long_name_69).c_str(), 0755), 0) << strerror(errno);
	std::vector<std::string> names = listing(mount_point);
	// Two dot entries, three built-in ones and two new folders make 7. The assertion guards the
	// indexing that follows.
	ASSERT_EQ(names.size(), 7u);
	EXPECT_EQ(names[2], long_name_69) << "the newest entry is listed first";
	EXPECT_EQ(names[3], "notes");
	struct stat st;
	ASSERT_EQ(stat(at("notes").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode, (mode_t)(S_IFDIR | 0750));
	ASSERT_EQ(stat(mount_point.c_str(), &st), 0);
	// The root started at 4 links and has gained two folders.
	EXPECT_EQ(st.st_nlink, 6u);

	ASSERT_EQ(mkdir(at("notes/inner").c_str(), 0755), 0) << strerror(errno);
	EXPECT_EQ(listing(at("notes")), (std::vector<std::string>{"..", ".", "inner"}));
	errno = 0;
	// A folder that still holds an entry must stay, so "inner" has to go before "notes" can be
	// removed.
	EXPECT_EQ(rmdir(at("notes").c_str()), -1);
	EXPECT_EQ(errno, ENOTEMPTY);
	ASSERT_EQ(rmdir(at("notes/inner").c_str()), 0) << strerror(errno);
	ASSERT_EQ(rmdir(at("notes").c_str()), 0) << strerror(errno);
	ASSERT_EQ(rmdir(at(long_name_69).c_str()), 0) << strerror(errno);
	EXPECT_EQ(listing(mount_point),
		(std::vector<std::string>{"..", ".", "Author", "README", "Search Sorvex"}));
	errno = 0;
	EXPECT_EQ(stat(at("notes").c_str(), &st), -1);
	EXPECT_EQ(errno, ENOENT);
}

TEST_F(mount_fuse_test, several_processes_list_at_once)
{
	const int processes = 8;
	// Each shell makes 20 rounds of one listing and one stat, 160 of each over the 8 processes.
	// "|| exit 1" turns the first failure into the shell's exit status, which the wait below
	// checks.
	const std::string loop = "for i in $(seq 20); do ls -la '" + mount_point +
		"' || exit 1; stat '" + at("README") + "' >/dev/null || exit 1; done";
	std::vector<pid_t> pids;
	// All processes are started before any is waited for, otherwise they would run one after
	// another. Each has its own log, so a failure shows only that process's output.
	for (int i = 0; i < processes; i++)
		pids.push_back(start_program({"sh", "-c", loop},
			work.path() + "/ls" + std::to_string(i) + ".log"));
	for (int i = 0; i < processes; i++) {
		ASSERT_GT(pids[i], 0);
		EXPECT_EQ(wait_for_exit(pids[i], 60000), 0)
			<< read_file(work.path() + "/ls" + std::to_string(i) + ".log");
		std::string out = read_file(work.path() + "/ls" + std::to_string(i) + ".log");
		EXPECT_NE(out.find("Search Sorvex"), std::string::npos) << out;
	}
}

TEST_F(mount_fuse_test, sigterm_with_a_listing_open_frees_the_whole_volume)
{
	// The directory and README are held open across the signal on purpose: the mount has to end
	// and release its nodes although this process still has handles on them.
	DIR *dir = opendir(mount_point.c_str());
	ASSERT_NE(dir, nullptr) << strerror(errno);
	EXPECT_EQ(read_names(dir, 1), std::vector<std::string>{".."});
	int fd = open(at("README").c_str(), O_RDONLY);
	EXPECT_GE(fd, 0) << strerror(errno);
	ASSERT_EQ(kill(mount_pid, SIGTERM), 0);
	final_status = wait_for_exit(mount_pid, 15000);
	// The process has been waited for and its number may be used again, so the field must no
	// longer name it.
	mount_pid = -1;
	EXPECT_EQ(final_status, 0) << mount_log();
	EXPECT_FALSE(is_mounted(mount_point));
	closedir(dir);
	if (fd >= 0)
		close(fd);
}

TEST_F(mount_fuse_test, a_lazy_unmount_lets_an_open_listing_read_to_its_end)
{
	DIR *dir = opendir(mount_point.c_str());
	ASSERT_NE(dir, nullptr) << strerror(errno);
	EXPECT_EQ(read_names(dir, 2), (std::vector<std::string>{"..", "."}));
	// -z detaches the mount point at once, while the filesystem lives on for as long as something
	// holds it open, here the directory stream.
	ASSERT_EQ(run_program({"fusermount3", "-uz", mount_point}).exit_status, 0);
	EXPECT_FALSE(is_mounted(mount_point));
	// The stream goes on after the two names already read, so just the remaining three are
	// expected.
	EXPECT_EQ(read_names(dir), (std::vector<std::string>{"Author", "README", "Search Sorvex"}));
	// The open stream is what keeps the detached filesystem alive. Closing it has to come before
	// the wait, or the mount program would have no reason to exit.
	closedir(dir);
	final_status = wait_for_exit(mount_pid, 15000);
	mount_pid = -1;
	EXPECT_EQ(final_status, 0) << mount_log();
}

TEST_F(mount_fuse_test, the_control_socket_lives_as_long_as_the_mount)
{
	std::string dir = runtime.path() + "/sorvexfs";
	std::vector<std::string> names = listing(dir);
	// True for a name with something in front of ".sock": "a.sock" has 6 characters and is
	// compared from position 1, while a bare ".sock" has 5 and is dropped, as are "." and "..".
	auto is_socket_name = [](const std::string &name) {
		return name.size() > 5 && name.compare(name.size() - 5, 5, ".sock") == 0;
	};
	names.erase(std::remove_if(names.begin(), names.end(), std::not_fn(is_socket_name)),
		names.end());
	ASSERT_EQ(names.size(), 1u) << "one socket for the one mount";
	std::string socket = dir + "/" + names[0];
	struct stat st;
	ASSERT_EQ(stat(socket.c_str(), &st), 0);
	EXPECT_TRUE(S_ISSOCK(st.st_mode));
	// Only the mount's own user may connect.
	EXPECT_EQ(st.st_mode & 0777, 0600u);
	// The wait for the program's exit comes first, so the check below does not run while the
	// socket is still being removed.
	EXPECT_EQ(unmount_and_wait(), 0) << mount_log();
	EXPECT_NE(access(socket.c_str(), F_OK), 0) << "the unmount removes the socket";
}

// The mount command's own errors, before anything is mounted.
class mount_command_fuse_test : public ::testing::Test {
protected:
	void SetUp() override
	{
		// A skip returns from SetUp here but TearDown still runs, which is why that one tests for
		// an empty mount_point.
		std::string reason = fuse_unavailable();
		if (!reason.empty())
			GTEST_SKIP() << reason;
		// Programs started by the tests inherit this, so their runtime files go to a directory of
		// the test's own.
		setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
		mount_point = work.path() + "/mnt";
		ASSERT_EQ(mkdir(mount_point.c_str(), 0755), 0);
	}
	void TearDown() override
	{
		// This catches a mount left by a test that stopped at a failed assertion. TearDown runs
		// before the fixture's members are destroyed, so the unmount comes before the end of the
		// temporary directories.
		if (!mount_point.empty() && is_mounted(mount_point))
			run_program({"fusermount3", "-uz", mount_point});
		unsetenv("XDG_RUNTIME_DIR");
	}

	std::string at_mount(const std::string &name) const { return mount_point + "/" + name; }

	temp_directory work, runtime;
	std::string mount_point;
};

TEST_F(mount_command_fuse_test, errors_name_what_was_wrong_and_mount_nothing)
{
	struct error_case {
		const char *name;
		std::vector<std::string> arguments;
		// Text that standard error must contain, such as the path or the option at fault.
		std::string named;
		int status;  // 2: the command line cannot be used; 1: the command failed
	};
	const std::string missing = work.path() + "/no-such-settings";
	const std::string oversized = work.path() + "/oversized-settings";
	// The first line is a valid setting, so only the size can be at fault: 15 + 65536 + 1 = 65552
	// bytes, 16 over 64 KiB.
	std::ofstream(oversized) << "max_results 10\n" << std::string(64 * 1024, '#') << "\n";
	// Values given through -o are reported under the long option's name: server_port=70000 must
	// name --server-port. /dev/zero has no end, so it has to be refused by its file type and not
	// by reading it through.
	const error_case cases[] = {
		{"unreadable settings", {"mount", "-f", "--settings", missing, mount_point},
			missing, 1},
		{"settings that are a folder",
			{"mount", "-f", "--settings", work.path(), mount_point}, work.path(), 1},
		{"settings that are a device",
			{"mount", "-f", "--settings", "/dev/zero", mount_point},
			"/dev/zero: not a regular file", 1},
		{"settings over 64 KiB", {"mount", "-f", "--settings", oversized, mount_point},
			oversized + ": larger than the 64 KiB", 1},
		{"missing mount point", {"mount", "-f", work.path() + "/nowhere"},
			work.path() + "/nowhere", 1},
		{"port out of range", {"mount", "-f", "--server-port", "70000", mount_point},
			"--server-port", 2},
		{"port out of range in -o", {"mount", "-f", "-o", "server_port=70000", mount_point},
			"--server-port", 2},
		{"unknown bookmark format", {"mount", "-f", "--bookmarks", "pdf", mount_point},
			"html, desktop or none", 2},
		{"unknown bookmark format in -o",
			{"mount", "-f", "-o", "bookmarks=pdf", mount_point}, "--bookmarks", 2},
		{"search with unreadable settings", {"search", "--settings", missing, "kernel"},
			missing, 1},
		{"query without a mount", {"query", mount_point, "kernel"}, mount_point, 1},
		{"query with words and a predicate",
			{"query", mount_point, "kernel", "--predicate", "x"}, "--predicate", 2},
	};
	for (const error_case &row : cases) {
		program_result result = run_program(sorvexfs_argv(row.arguments));
		EXPECT_EQ(result.exit_status, row.status) << row.name << ": " << result.err;
		EXPECT_NE(result.err.find(row.named), std::string::npos)
			<< row.name << ": " << result.err;
		// A command that failed explains itself in exactly one line. Command line errors, status
		// 2, may print more and are not counted.
		if (result.exit_status == 1) {
			EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1)
				<< row.name << ": " << result.err;
		}
		// Checked after each row, so a stray mount is blamed on the command that made it.
		EXPECT_FALSE(is_mounted(mount_point)) << row.name;
	}
}

TEST_F(mount_command_fuse_test, without_f_returns_once_the_mount_is_up)
{
	program_result result = run_program(sorvexfs_argv({"mount", mount_point}));
	ASSERT_EQ(result.exit_status, 0) << result.err;
	// There is no polling here: the command's return is itself the promise that the mount is up.
	EXPECT_TRUE(is_mounted(mount_point));
	EXPECT_EQ(listing(mount_point).size(), 5u);
	ASSERT_EQ(run_program({"fusermount3", "-u", mount_point}).exit_status, 0);
	EXPECT_FALSE(is_mounted(mount_point));
}

TEST_F(mount_command_fuse_test, d_logs_fuses_requests_and_stays_in_the_foreground)
{
	std::string log = work.file("mount.log");
	pid_t mount_pid = start_program(sorvexfs_argv({"mount", "-d", mount_point}), log);
	ASSERT_GT(mount_pid, 0);
	// Waits at most 1000 times 10 ms, about 10 seconds. With -d the program does not return, so
	// the mount point has to be watched instead.
	for (int wait = 0; wait < 1000 && !is_mounted(mount_point); wait++)
		usleep(10000);
	ASSERT_TRUE(is_mounted(mount_point)) << read_file(log);
	struct stat st;
	// Besides checking the file, this makes the kernel look the name up, which gives the log the
	// LOOKUP request searched for at the end.
	EXPECT_EQ(stat(at_mount("README").c_str(), &st), 0);
	int status = 0;
	// With WNOHANG, 0 means the child is still running. A program that had moved to the background
	// would have ended its first process, and its pid would come back instead.
	EXPECT_EQ(waitpid(mount_pid, &status, WNOHANG), 0) << "the mount went to the background";
	ASSERT_EQ(run_program({"fusermount3", "-u", mount_point}).exit_status, 0);
	EXPECT_EQ(wait_for_exit(mount_pid, 15000), 0) << read_file(log);
	EXPECT_NE(read_file(log).find("opcode: LOOKUP"), std::string::npos) << read_file(log);
}

TEST(sorvexfs_help, every_command_explains_itself)
{
	// Help that was asked for is a success: status 0, with the text on standard output, where the
	// checks below look for each option's name.
	const std::vector<std::string> commands[] = {{"--help"}, {"mount", "--help"},
		{"query", "--help"}, {"search", "--help"}};
	for (const std::vector<std::string> &command : commands) {
		program_result result = run_program(sorvexfs_argv(command));
		EXPECT_EQ(result.exit_status, 0) << command[0];
		EXPECT_NE(result.out.find("Usage: sorvexfs"), std::string::npos) << result.out;
	}
	program_result mount = run_program(sorvexfs_argv({"mount", "--help"}));
	for (const char *option :
		{"MOUNTPOINT", "--settings", "--server-port", "-f", "-o", "--debug"})
		EXPECT_NE(mount.out.find(option), std::string::npos) << option;
	program_result query = run_program(sorvexfs_argv({"query", "--help"}));
	for (const char *option : {"MOUNTPOINT", "WORDS", "--predicate"})
		EXPECT_NE(query.out.find(option), std::string::npos) << option;
	program_result search = run_program(sorvexfs_argv({"search", "--help"}));
	for (const char *option : {"WORDS", "--settings", "--server-port", "--json"})
		EXPECT_NE(search.out.find(option), std::string::npos) << option;
}

}  // namespace
