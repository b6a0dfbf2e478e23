// The emulated kernel's descriptor calls on files: host open flags, data in and
// out, and failures as host statuses, returned and in the thread's errno.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "host/kernel.h"
#include "host/open_flags.h"
#include "test_support/temp_directory.h"

// Runs kopen, kread, kwrite and kclose on a file in a temporary directory. The helpers write_file
// and contents each open and close a descriptor of their own, so they pass data to each other
// through the file alone, and the effect of one open mode is checked by a fresh read-only open.
// Tests that need one descriptor across several calls open it themselves. The last test works
// without the fixture: a second thread reads from a socket pair while signals arrive.
class descriptors_test : public ::testing::Test {
protected:
	temp_directory directory{"sorvexfs-descriptors"};
	std::string path = directory.file("file");

	// One read into 64 bytes, so a longer text would come back cut off. A failed read gives the
	// same empty string as an empty file.
	std::string contents()
	{
		int32 fd = kopen(path.c_str(), B_HOST_O_RDONLY, 0);
		EXPECT_GE(fd, 0);
		char block[64] = {};
		int32 got = kread(fd, block, sizeof(block));
		EXPECT_EQ(kclose(fd), B_OK);
		return std::string(block, got > 0 ? (size_t)got : 0);
	}

	// A failed ASSERT_GE leaves this helper alone; the calling test still goes on.
	void write_file(int32 mode, const char *text)
	{
		int32 fd = kopen(path.c_str(), mode, 0644);
		ASSERT_GE(fd, 0);
		EXPECT_EQ(kwrite(fd, text, strlen(text)), (int32)strlen(text));
		EXPECT_EQ(kclose(fd), B_OK);
	}
};

TEST_F(descriptors_test, host_flags_create_truncate_and_append)
{
	write_file(B_HOST_O_RDWR | B_HOST_O_CREAT | B_HOST_O_EXCL, "first");
	EXPECT_EQ(contents(), "first");
	write_file(B_HOST_O_WRONLY | B_HOST_O_APPEND, "+more");
	EXPECT_EQ(contents(), "first+more");
	write_file(B_HOST_O_WRONLY | B_HOST_O_TRUNC, "new");
	EXPECT_EQ(contents(), "new");
}

TEST_F(descriptors_test, a_truncating_open_leaves_what_was_written_and_nothing_more)
{
	write_file(B_HOST_O_RDWR | B_HOST_O_CREAT, "a much longer first text");
	int32 fd = kopen(path.c_str(), B_HOST_O_RDWR | B_HOST_O_TRUNC, 0);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(kwrite(fd, "two ", 4), 4);
	// Has to continue at offset 4 without truncating again: 4 + 6 bytes make up "two writes".
	EXPECT_EQ(kwrite(fd, "writes", 6), 6);
	EXPECT_EQ(kclose(fd), B_OK);
	EXPECT_EQ(contents(), "two writes");
	// Both texts are ten bytes long, so here the size could not show whether the old one was
	// replaced.
	write_file(B_HOST_O_RDWR | B_HOST_O_TRUNC, "same size!");
	EXPECT_EQ(contents(), "same size!");
	fd = kopen(path.c_str(), B_HOST_O_WRONLY | B_HOST_O_TRUNC, 0);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(kclose(fd), B_OK);
	EXPECT_EQ(contents(), "") << "nothing written";

	write_file(B_HOST_O_RDWR, "old and long");
	write_file(B_HOST_O_WRONLY | B_HOST_O_TRUNC | B_HOST_O_APPEND, "appended");
	EXPECT_EQ(contents(), "appended") << "appended to nothing";
	write_file(B_HOST_O_RDWR, "old and long");
	fd = kopen(path.c_str(), B_HOST_O_RDWR | B_HOST_O_TRUNC, 0);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(kwrite(fd, "new", 3), 3);
	char block[16];
	// The position is 3 after the write, and the file must end there too: a count above 0 would
	// mean some of the old twelve bytes were still there.
	EXPECT_EQ(kread(fd, block, sizeof(block)), 0) << "read past what was written";
	EXPECT_EQ(kclose(fd), B_OK);
	EXPECT_EQ(contents(), "new");
}

TEST_F(descriptors_test, failures_are_host_statuses)
{
	EXPECT_EQ(kopen(path.c_str(), B_HOST_O_RDONLY, 0), B_ENTRY_NOT_FOUND);
	EXPECT_EQ(*_errnop(), B_ENTRY_NOT_FOUND);
	write_file(B_HOST_O_WRONLY | B_HOST_O_CREAT, "x");
	EXPECT_EQ(kopen(path.c_str(), B_HOST_O_RDWR | B_HOST_O_CREAT | B_HOST_O_EXCL, 0644),
		B_FILE_EXISTS);
	ASSERT_EQ(symlink(path.c_str(), directory.file("link").c_str()), 0);
	// The link's target exists, so the no-follow flag makes this open fail, not a missing file.
	EXPECT_EQ(kopen(directory.file("link").c_str(), B_HOST_O_RDONLY | B_HOST_O_NOFOLLOW, 0),
		B_PERMISSION_DENIED);

	int32 fd = kopen(path.c_str(), B_HOST_O_RDONLY, 0);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(kwrite(fd, "y", 1), B_BAD_VALUE) << "written through a read-only descriptor";
	EXPECT_EQ(kclose(fd), B_OK);
	EXPECT_EQ(kclose(fd), B_BAD_VALUE);
	EXPECT_EQ(*_errnop(), B_BAD_VALUE);
}

// The emulated kernel's threads take none of the process's signals: a read or
// write that a signal handler of the host process interrupts goes on, instead
// of failing the search it belongs to.
TEST(descriptors, calls_go_on_through_signals_the_process_catches)
{
	struct sigaction caught {
	}, before{};
	// The handler has to exist, though empty: SIGUSR1's default action ends the process, and an
	// ignored signal interrupts nothing.
	caught.sa_handler = [](int) {};
	caught.sa_flags = 0;  // no automatic restart, as a front end's handler may set
	ASSERT_EQ(sigaction(SIGUSR1, &caught, &before), 0);
	int pair[2];
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
	std::atomic<int32> got{0};
	char block[16] = {};
	std::thread reader([&] { got = kread(pair[0], block, sizeof(block)); });
	for (int n = 0; n < 20; n++) {
		// The pauses spread the signals over about 40 ms, so that some arrive once the reader is
		// blocked.
		pthread_kill(reader.native_handle(), SIGUSR1);
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
	// Sent after the last signal: a read that gave up earlier would have left another value than
	// 4.
	EXPECT_EQ(kwrite(pair[1], "late", 4), 4);
	reader.join();
	EXPECT_EQ(got, 4) << "status " << got;
	EXPECT_EQ(std::string(block, 4), "late");
	close(pair[0]);
	close(pair[1]);
	// Signal actions belong to the whole process and would otherwise carry over into later tests.
	sigaction(SIGUSR1, &before, nullptr);
}
