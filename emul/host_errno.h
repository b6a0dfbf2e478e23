// Errno values of the emulated host: the thread's host errno that descriptor
// calls set, the host status for an errno of the build machine, and the errno
// a Linux program is given for a host status. One table each way, here only.
#pragma once

#include "host/types.h"

// The host status for a POSIX errno value of the build machine; values the host
// has no code for are B_ERROR.
int32 host_status_from_errno(int error);
// Sets the thread's host errno from the build machine's errno and returns -1.
int32 fail_with_errno(int error);
// The errno for a host status; statuses Linux has no name for are EIO.
int errno_from_host_status(int32 status);
