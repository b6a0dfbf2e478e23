// The emulated kernel's descriptor calls on files: host open flags, data in and
// out, and failures as host statuses, returned and in the thread's errno.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>

#include "host/kernel.h"
#include "host/open_flags.h"
#include "support/temp_directory.h"

class descriptors_test : public ::testing::Test {
protected:
	temp_directory directory{"sorvexfs-descriptors"};
	std::string path = directory.file("file");

	std::string contents()
	{
		int32 fd = kopen(path.c_str(), B_HOST_O_RDONLY, 0);
		EXPECT_GE(fd, 0);
		char block[64] = {};
		int32 got = kread(fd, block, sizeof(block));
		EXPECT_EQ(kclose(fd), B_OK);
		return std::string(block, got > 0 ? (size_t)got : 0);
	}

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

TEST_F(descriptors_test, failures_are_host_statuses)
{
	EXPECT_EQ(kopen(path.c_str(), B_HOST_O_RDONLY, 0), B_ENTRY_NOT_FOUND);
	EXPECT_EQ(*_errnop(), B_ENTRY_NOT_FOUND);
	write_file(B_HOST_O_WRONLY | B_HOST_O_CREAT, "x");
	EXPECT_EQ(kopen(path.c_str(), B_HOST_O_RDWR | B_HOST_O_CREAT | B_HOST_O_EXCL, 0644),
		B_FILE_EXISTS);
	ASSERT_EQ(symlink(path.c_str(), directory.file("link").c_str()), 0);
	EXPECT_EQ(kopen(directory.file("link").c_str(), B_HOST_O_RDONLY | B_HOST_O_NOFOLLOW, 0),
		B_PERMISSION_DENIED);

	int32 fd = kopen(path.c_str(), B_HOST_O_RDONLY, 0);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(kwrite(fd, "y", 1), B_BAD_VALUE) << "written through a read-only descriptor";
	EXPECT_EQ(kclose(fd), B_OK);
	EXPECT_EQ(kclose(fd), B_BAD_VALUE);
	EXPECT_EQ(*_errnop(), B_BAD_VALUE);
}
