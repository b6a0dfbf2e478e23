// The emulated host's errno handling in one place. The thread's host errno is
// per thread, as the kernel keeps it for each thread of a team.
#include "emul/host_errno.h"

#include <cerrno>

#include "host/kernel.h"
#include "host/status.h"

static thread_local int32 host_errno = 0;

int32 *_errnop(void)
{
	return &host_errno;
}

namespace {

struct status_errno {
	int32 status;
	int error;
};

const status_errno status_errnos[] = {
	{B_OK, 0},
	{B_ERROR, EIO},
	{B_NO_MEMORY, ENOMEM},
	{B_PERMISSION_DENIED, EPERM},
	{B_BAD_VALUE, EINVAL},
	{B_TIMED_OUT, ETIMEDOUT},
	{B_FILE_EXISTS, EEXIST},
	{B_ENTRY_NOT_FOUND, ENOENT},
	{B_NAME_TOO_LONG, ENAMETOOLONG},
	{B_NOT_A_DIRECTORY, ENOTDIR},
	{B_DIRECTORY_NOT_EMPTY, ENOTEMPTY},
	{B_READ_ONLY_DEVICE, EROFS},
	{B_IS_A_DIRECTORY, EISDIR},
	{B_FILE_TOO_LARGE, EFBIG},
	{B_HOST_ENOSYS, ENOSYS},
	{B_HOST_EFPOS, EINVAL},
	{B_HOST_ENOBUFS, ENOSPC},  // the identifier pool is full: no room for a node
	{B_HOST_EALREADY, EALREADY},
	{B_HOST_ECONNREFUSED, ECONNREFUSED},
	{B_HOST_ECONNRESET, ECONNRESET},
	{B_HOST_ETIMEDOUT, ETIMEDOUT},
	{B_HOST_ENETUNREACH, ENETUNREACH},
	{B_HOST_EHOSTUNREACH, EHOSTUNREACH},
	{B_HOST_EPIPE, EPIPE},
	{B_HOST_EMSGSIZE, EMSGSIZE},
};

}  // namespace

// Only values the host has a code for are translated; anything else is a plain
// failure, never a host code that happens to share the build machine's number.
int32 host_status_from_errno(int error)
{
	switch (error) {
	case ENOMEM: return B_NO_MEMORY;
	case EACCES:
	case EPERM:
	case ELOOP: return B_PERMISSION_DENIED;
	case ENOENT: return B_ENTRY_NOT_FOUND;
	case EEXIST: return B_FILE_EXISTS;
	case EINVAL:
	case EBADF:
	case EAFNOSUPPORT: return B_BAD_VALUE;
	case ENAMETOOLONG: return B_NAME_TOO_LONG;
	case ENOTDIR: return B_NOT_A_DIRECTORY;
	case EISDIR: return B_IS_A_DIRECTORY;
	case ENOTEMPTY: return B_DIRECTORY_NOT_EMPTY;
	case EROFS: return B_READ_ONLY_DEVICE;
	case EFBIG: return B_FILE_TOO_LARGE;
	case ENOSYS: return B_HOST_ENOSYS;
	case ENOBUFS: return B_HOST_ENOBUFS;
	case EALREADY: return B_HOST_EALREADY;
	case ECONNREFUSED: return B_HOST_ECONNREFUSED;
	case ECONNRESET: return B_HOST_ECONNRESET;
	case ETIMEDOUT:
	case EAGAIN: return B_HOST_ETIMEDOUT;
	case ENETUNREACH: return B_HOST_ENETUNREACH;
	case EHOSTUNREACH: return B_HOST_EHOSTUNREACH;
	case EPIPE: return B_HOST_EPIPE;
	case EMSGSIZE: return B_HOST_EMSGSIZE;
	default: return B_ERROR;
	}
}

int32 fail_with_errno(int error)
{
	*_errnop() = host_status_from_errno(error);
	return -1;
}

int errno_from_host_status(int32 status)
{
	for (const status_errno &row : status_errnos)
		if (row.status == status)
			return row.error;
	return EIO;
}
