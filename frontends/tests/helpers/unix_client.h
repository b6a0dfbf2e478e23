// A raw client of a mount's control socket, for tests that speak to it byte
// by byte, or not at all: connected, with a limit on each receive and send.
#pragma once

#include <string>

// A connected client of the Unix socket at path; -1 when it cannot connect.
int unix_client(const std::string &path, int limit_seconds);
