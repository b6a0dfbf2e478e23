// The emulated kernel module loader and the modules it offers: the socket module
// "network/bone_socket" over POSIX sockets. Its options are the host's, set by
// front ends and tests before mounting.
#pragma once

#include <cstdint>
#include <string>

// Connections the volume makes to port 80 go to this port instead (0: no
// mapping), so an unprivileged or test server can stand in for the service.
void socket_map_port_80(uint16_t port);
// Limit on connect, each receive and each send, in milliseconds (default 30 s;
// 0 or less: none). Sockets keep the limit in force when they were made. A
// receive or send that reaches it fails with the host's ETIMEDOUT.
void socket_set_timeout_ms(int64_t milliseconds);
int64_t socket_timeout_ms();
// Limit on a whole exchange, from the start of a connect to the last byte
// received, in milliseconds (0 or less: none, the default; the front ends set
// one), on top of the limit of each step; a receive past it fails with the
// host's ETIMEDOUT. Connects keep the limit in force when they start.
void socket_set_exchange_limit_ms(int64_t milliseconds);
// Ends every connect and receive waiting now or later, which fail with
// B_ERROR, until socket_resume: a stopping host lets no search wait on.
void socket_abort_all();
void socket_resume();

// What the socket module saw of this thread's last connect while it captured.
struct socket_exchange {
	bool attempted = false;  // a connect was started
	bool connected = false;  // and succeeded
	std::string address;  // dotted IPv4 address and port actually asked
	uint16_t port = 0;
	bool deadline_reached = false;  // a receive failed at the exchange limit
	bool aborted = false;  // a connect or receive ended by socket_abort_all
	int64_t limit_ms = 0;  // that limit
	// Timings from the start of the connect, in milliseconds; -1: not reached.
	int64_t connected_ms = -1;  // the connection made
	int64_t first_byte_ms = -1;  // the first byte of the answer received
	int64_t last_byte_ms = -1;  // the last byte received
};
// Starts recording this thread's connects and receives afresh.
void socket_exchange_capture_start();
// The record since socket_exchange_capture_start; ends the capture.
socket_exchange socket_exchange_capture_take();
// Number of modules currently held through get_module.
int32_t modules_held();
