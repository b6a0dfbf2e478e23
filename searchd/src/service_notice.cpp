// The service manager's notices as one datagram each, to the socket in
// NOTIFY_SOCKET: "/path", or "@name" for the abstract namespace.
#include "service_notice.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace searchd {

void notify_service_manager(const char *state)
{
	const char *name = std::getenv("NOTIFY_SOCKET");
	if (name == nullptr || (name[0] != '/' && name[0] != '@'))
		return;
	sockaddr_un address{};
	size_t length = std::strlen(name);
	if (length >= sizeof address.sun_path)
		return;
	address.sun_family = AF_UNIX;
	std::memcpy(address.sun_path, name, length);
	// An abstract name starts with a NUL and is exactly as long as given.
	if (name[0] == '@')
		address.sun_path[0] = '\0';
	socklen_t size = static_cast<socklen_t>(
		offsetof(sockaddr_un, sun_path) + length + (name[0] == '@' ? 0 : 1));
	int socket_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	if (socket_fd < 0)
		return;
	sendto(socket_fd, state, std::strlen(state), MSG_NOSIGNAL,
		reinterpret_cast<const sockaddr *>(&address), size);
	close(socket_fd);
}

}  // namespace searchd
