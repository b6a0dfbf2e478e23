// The emulated host's errno values: the build machine's errno to a host status
// and back to the errno a Linux program is given, each host status to its
// errno, and the host errno kept per thread.
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "emul/host_errno.h"
#include "host/kernel.h"
#include "host/status.h"

namespace {

struct round_trip_case {
	const char *name;
	int error;
	int32 status;
	int error_back;  // the errno the status stands for where several share it
};

const round_trip_case round_trip_cases[] = {
	{"out of memory", ENOMEM, B_NO_MEMORY, ENOMEM},
	{"not permitted", EPERM, B_PERMISSION_DENIED, EPERM},
	{"access denied", EACCES, B_PERMISSION_DENIED, EPERM},
	{"link loop", ELOOP, B_PERMISSION_DENIED, EPERM},
	{"no entry", ENOENT, B_ENTRY_NOT_FOUND, ENOENT},
	{"exists", EEXIST, B_FILE_EXISTS, EEXIST},
	{"invalid", EINVAL, B_BAD_VALUE, EINVAL},
	{"bad descriptor", EBADF, B_BAD_VALUE, EINVAL},
	{"no such family", EAFNOSUPPORT, B_BAD_VALUE, EINVAL},
	{"name too long", ENAMETOOLONG, B_NAME_TOO_LONG, ENAMETOOLONG},
	{"not a directory", ENOTDIR, B_NOT_A_DIRECTORY, ENOTDIR},
	{"is a directory", EISDIR, B_IS_A_DIRECTORY, EISDIR},
	{"not empty", ENOTEMPTY, B_DIRECTORY_NOT_EMPTY, ENOTEMPTY},
	{"read-only", EROFS, B_READ_ONLY_DEVICE, EROFS},
	{"too large", EFBIG, B_FILE_TOO_LARGE, EFBIG},
	{"not served", ENOSYS, B_HOST_ENOSYS, ENOSYS},
	{"no buffers: the node pool is full", ENOBUFS, B_HOST_ENOBUFS, ENOSPC},
	{"already", EALREADY, B_HOST_EALREADY, EALREADY},
	{"refused", ECONNREFUSED, B_HOST_ECONNREFUSED, ECONNREFUSED},
	{"reset", ECONNRESET, B_HOST_ECONNRESET, ECONNRESET},
	{"timed out", ETIMEDOUT, B_HOST_ETIMEDOUT, ETIMEDOUT},
	{"a receive limit reached", EAGAIN, B_HOST_ETIMEDOUT, ETIMEDOUT},
	{"network unreachable", ENETUNREACH, B_HOST_ENETUNREACH, ENETUNREACH},
	{"host unreachable", EHOSTUNREACH, B_HOST_EHOSTUNREACH, EHOSTUNREACH},
	{"broken pipe", EPIPE, B_HOST_EPIPE, EPIPE},
	{"message too long", EMSGSIZE, B_HOST_EMSGSIZE, EMSGSIZE},
	// Values the host has no code for must not come out as some other host
	// code that shares their number.
	{"bad address", EFAULT, B_ERROR, EIO},
	{"deadlock", EDEADLK, B_ERROR, EIO},
};

TEST(host_errno, each_errno_goes_to_its_status_and_back)
{
	for (const round_trip_case &row : round_trip_cases) {
		int32 status = host_status_from_errno(row.error);
		EXPECT_EQ(status, row.status) << row.name;
		EXPECT_EQ(errno_from_host_status(status), row.error_back) << row.name;
	}
}

struct errno_case {
	const char *name;
	int32 status;
	int error;
};

const errno_case errno_cases[] = {
	{"ok", B_OK, 0},
	{"read-only device", B_READ_ONLY_DEVICE, EROFS},
	{"file exists", B_FILE_EXISTS, EEXIST},
	{"directory not empty", B_DIRECTORY_NOT_EMPTY, ENOTEMPTY},
	{"name too long", B_NAME_TOO_LONG, ENAMETOOLONG},
	{"not a directory", B_NOT_A_DIRECTORY, ENOTDIR},
	{"entry not found", B_ENTRY_NOT_FOUND, ENOENT},
	{"permission denied", B_PERMISSION_DENIED, EPERM},
	{"not served", B_HOST_ENOSYS, ENOSYS},
	{"no memory", B_NO_MEMORY, ENOMEM},
	{"bad value", B_BAD_VALUE, EINVAL},
	{"timed out", B_TIMED_OUT, ETIMEDOUT},
	{"socket timed out", B_HOST_ETIMEDOUT, ETIMEDOUT},
	{"connection refused", B_HOST_ECONNREFUSED, ECONNREFUSED},
	{"identifier pool full", B_HOST_ENOBUFS, ENOSPC},
	{"general error", B_ERROR, EIO},
	{"unknown status", (int32)0x80001234, EIO},
};

// Each status the volume gives, and one it never names, as a Linux user meets them.
TEST(host_errno, maps_each_status_to_the_errno_a_user_expects)
{
	for (const errno_case &row : errno_cases)
		EXPECT_EQ(errno_from_host_status(row.status), row.error) << row.name;
}

TEST(host_errno, each_thread_keeps_its_own_host_errno)
{
	EXPECT_EQ(fail_with_errno(ENOENT), -1);
	int32 other = 0;
	std::thread([&] {
		fail_with_errno(ECONNREFUSED);
		other = *_errnop();
	}).join();
	EXPECT_EQ(other, B_HOST_ECONNREFUSED);
	EXPECT_EQ(*_errnop(), B_ENTRY_NOT_FOUND);
}

}  // namespace
