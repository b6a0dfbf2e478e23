// The socket module of the emulated kernel.
#pragma once

#include "host/kernel.h"

extern struct bone_socket_module_info emul_socket_module;
