// The emulated kernel module loader and the modules it offers: the socket module
// "network/bone_socket" over POSIX sockets. Its options are the host's, set by
// front ends and tests before mounting.
#pragma once

#include <cstdint>

// Connections the volume makes to port 80 go to this port instead (0: no
// mapping), so an unprivileged or test server can stand in for the service.
void socket_map_port_80(uint16_t port);
// Limit on connect, each receive and each send, in milliseconds (default 30 s;
// 0 or less: none). Sockets keep the limit in force when they were made. A
// receive or send that reaches it fails with the host's ETIMEDOUT.
void socket_set_timeout_ms(int64_t milliseconds);
int64_t socket_timeout_ms();
// Number of modules currently held through get_module.
int32_t modules_held();
