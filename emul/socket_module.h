// The socket module of the emulated kernel.
#pragma once

#include "host/kernel.h"

extern struct bone_socket_module_info emul_socket_module;

// For kread: 0 once fd can be read, or the errno that ends the wait: EAGAIN at
// the socket's own limit, ETIMEDOUT at its exchange's deadline, ECONNABORTED
// once every socket is aborted. A descriptor that is no socket of this module
// gets 0 at once.
int socket_wait_to_read(int fd);
// For kclose, before the descriptor goes: fd is no socket of this module now.
void socket_forget(int fd);
