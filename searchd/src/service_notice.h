// Notices to the service manager that started us (systemd's Type=notify):
// one datagram to the socket NOTIFY_SOCKET names. Written here rather than
// taken from libsystemd, whose seven libraries every run of the program
// would load, `index` included, for two lines of protocol.
#pragma once

namespace searchd {

// Sends `state` ("READY=1", "STOPPING=1") when NOTIFY_SOCKET names a socket
// path or an abstract one ("@name"); does nothing otherwise. The manager
// is told nothing else, so a notice that cannot be sent is dropped.
void notify_service_manager(const char *state);

}  // namespace searchd
