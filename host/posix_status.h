// The host's POSIX statuses under their plain names, for the add-on only. The
// names clash with the build machine's <errno.h> on purpose: a file that needs
// both is host emulation and uses the B_HOST_ names of host/status.h instead.
#pragma once

#include "host/status.h"

#if defined(ENOSYS) || defined(EFPOS) || defined(ENOBUFS) || defined(EALREADY)
#error "host POSIX statuses cannot be mixed with the build machine's errno names"
#endif

#define ENOSYS B_HOST_ENOSYS
#define EFPOS B_HOST_EFPOS
#define ENOBUFS B_HOST_ENOBUFS
#define EALREADY B_HOST_EALREADY

// Network statuses the HTTP client reports as they are.
#if defined(ETIMEDOUT) || defined(EMSGSIZE)
#error "host POSIX statuses cannot be mixed with the build machine's errno names"
#endif

#define ETIMEDOUT B_HOST_ETIMEDOUT
#define EMSGSIZE B_HOST_EMSGSIZE
