// The socket module of the emulated kernel, and the mapping from the build
// machine's errno values to the host's statuses that every descriptor call uses.
#pragma once

#include "host/kernel.h"

extern struct bone_socket_module_info emul_socket_module;

// The host status for a POSIX errno value of the build machine.
int32 host_status_from_errno(int error);
// Sets the thread's host errno from the build machine's errno and returns -1.
int32 fail_with_errno(int error);

// For kread: 0 once fd can be read, or the errno that ends the wait: EAGAIN at
// the socket's own limit, ETIMEDOUT at its exchange's deadline, ECONNABORTED
// once every socket is aborted. A descriptor that is no socket of this module
// gets 0 at once.
int socket_wait_to_read(int fd);
// For kclose, before the descriptor goes: fd is no socket of this module now.
void socket_forget(int fd);
