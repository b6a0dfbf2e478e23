// "network/bone_socket" over POSIX sockets. Only IPv4 stream sockets exist here;
// the host's 32-byte address record is translated to sockaddr_in, with port 80
// mapped when the host was told so. Every socket gets the limit in force when it
// is made, on each receive and send, and its connect is bounded by the same
// limit, so a silent server cannot hang a search forever.
#include "emul/socket_module.h"

#include "emul/host_errno.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "emul/modules.h"

namespace {

std::atomic<uint16_t> port_80_target{0};
std::atomic<int64_t> timeout_ms{30000};

// The host's record: length, family, port and address in network order.
struct host_sockaddr_in {
	uint8 length;
	uint8 family;
	uint16 port;
	uint32 address;
	uint8 zero[24];
};
static_assert(sizeof(host_sockaddr_in) == 32, "host IPv4 address record");

const int32 HOST_AF_INET = 1;
const int32 HOST_SOCK_STREAM = 1;

int32 module_std_ops(int32, ...)
{
	return B_OK;
}

// A limit of 0 or less leaves the socket unbounded.
timeval as_timeval(int64_t ms)
{
	if (ms <= 0)
		return timeval{0, 0};
	return timeval{(time_t)(ms / 1000), (suseconds_t)((ms % 1000) * 1000)};
}

// The limit a socket was made with, in milliseconds for poll (-1: none).
int socket_limit_ms(int fd)
{
	timeval limit{};
	socklen_t length = sizeof(limit);
	if (getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, &length) != 0)
		return -1;
	int64_t ms = (int64_t)limit.tv_sec * 1000 + limit.tv_usec / 1000;
	return ms == 0 ? -1 : (int)ms;
}

int32 socket_create(int32 family, int32 type, int32 protocol)
{
	if (family != HOST_AF_INET || type != HOST_SOCK_STREAM)
		return fail_with_errno(EAFNOSUPPORT);
	int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, protocol);
	if (fd < 0)
		return fail_with_errno(errno);
	timeval limit = as_timeval(timeout_ms);
	setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
	setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
	return fd;
}

// Waits for a non-blocking connect to finish within the socket's limit.
int finish_connect(int fd)
{
	pollfd waiting{fd, POLLOUT, 0};
	int ready;
	do
		ready = ::poll(&waiting, 1, socket_limit_ms(fd));
	while (ready < 0 && errno == EINTR);
	if (ready == 0)
		return ETIMEDOUT;
	if (ready < 0)
		return errno;
	int error = 0;
	socklen_t length = sizeof(error);
	getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
	return error;
}

// Non-blocking connect waited on with poll, so the socket's limit bounds it too.
int32 socket_connect(int32 fd, const void *address, int32 address_length)
{
	host_sockaddr_in host;
	if (address == nullptr || address_length < (int32)sizeof(host))
		return fail_with_errno(EINVAL);
	std::memcpy(&host, address, sizeof(host));
	if (host.family != HOST_AF_INET)
		return fail_with_errno(EAFNOSUPPORT);
	sockaddr_in target{};
	target.sin_family = AF_INET;
	target.sin_port = host.port;
	target.sin_addr.s_addr = host.address;
	uint16_t mapped = port_80_target;
	if (ntohs(host.port) == 80 && mapped != 0)
		target.sin_port = htons(mapped);

	int flags = fcntl(fd, F_GETFL);
	if (flags < 0)
		return fail_with_errno(errno);
	fcntl(fd, F_SETFL, flags | O_NONBLOCK);
	int error = ::connect(fd, (const sockaddr *)&target, sizeof(target)) == 0 ? 0 : errno;
	if (error == EINPROGRESS)
		error = finish_connect(fd);
	fcntl(fd, F_SETFL, flags);
	if (error != 0)
		return fail_with_errno(error);
	return 0;
}

}  // namespace

struct bone_socket_module_info emul_socket_module = {
	{BONE_SOCKET_MODULE_NAME, 0, module_std_ops},
	socket_create,
	socket_connect,
};

void socket_map_port_80(uint16_t port)
{
	port_80_target = port;
}

void socket_set_timeout_ms(int64_t milliseconds)
{
	timeout_ms = milliseconds;
}

int64_t socket_timeout_ms()
{
	return timeout_ms;
}
