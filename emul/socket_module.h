// The socket module of the emulated kernel.
#pragma once

#include <sys/types.h>

#include "host/kernel.h"

extern struct bone_socket_module_info emul_socket_module;

// For kread: false, and nothing read, when fd is no socket of this module.
// For a socket, true and *done as from read: the bytes it holds, read at once,
// or once they come; else -1 and errno EAGAIN at the socket's own limit,
// ETIMEDOUT at its exchange's deadline, ECONNABORTED once every socket is
// aborted.
bool socket_read(int fd, void *buffer, size_t count, ssize_t *done);
// For kclose, before the descriptor goes: fd is no socket of this module now.
void socket_forget(int fd);
