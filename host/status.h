// Status codes of the host kernel. Every operation of the volume answers with one
// of these; the values are the host's and must not change.
#pragma once

#include "host/types.h"

enum : int32 {
	B_OK = 0,
	B_ERROR = -1,
	B_NO_MEMORY = (int32)0x80000000,
	B_PERMISSION_DENIED = (int32)0x80000002,
	B_BAD_VALUE = (int32)0x80000005,
	B_TIMED_OUT = (int32)0x80000009,
	B_BAD_SEM_ID = (int32)0x80001000,
	B_FILE_EXISTS = (int32)0x80006002,
	B_ENTRY_NOT_FOUND = (int32)0x80006003,
	B_NAME_TOO_LONG = (int32)0x80006004,
	B_NOT_A_DIRECTORY = (int32)0x80006005,
	B_DIRECTORY_NOT_EMPTY = (int32)0x80006006,
	B_READ_ONLY_DEVICE = (int32)0x80006008,
	B_IS_A_DIRECTORY = (int32)0x80006009,
	B_FILE_TOO_LARGE = (int32)0x8000600c,

	// POSIX codes as the host numbers them (its POSIX base is 0x80007000).
	// They carry a prefix so that this header can sit beside <errno.h> in the
	// host emulation; the add-on uses the plain names of host/posix_status.h.
	B_POSIX_ERROR_BASE = (int32)0x80007000,
	B_HOST_ENOSYS = B_POSIX_ERROR_BASE + 0x09,
	B_HOST_EFPOS = B_POSIX_ERROR_BASE + 0x0e,
	B_HOST_ENOBUFS = B_POSIX_ERROR_BASE + 0x23,
	B_HOST_EALREADY = B_POSIX_ERROR_BASE + 0x25,
};

// Network statuses the socket module reports through the thread's errno.
enum : int32 {
	B_HOST_ECONNREFUSED = B_POSIX_ERROR_BASE + 0x1c,
	B_HOST_ECONNRESET = B_POSIX_ERROR_BASE + 0x1d,
	B_HOST_ETIMEDOUT = B_POSIX_ERROR_BASE + 0x1e,
	B_HOST_ENETUNREACH = B_POSIX_ERROR_BASE + 0x21,
	B_HOST_EHOSTUNREACH = B_POSIX_ERROR_BASE + 0x22,
	B_HOST_EPIPE = B_POSIX_ERROR_BASE + 0x0b,
	B_HOST_EMSGSIZE = B_POSIX_ERROR_BASE + 0x17,
};
