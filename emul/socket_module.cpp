// "network/bone_socket" over POSIX sockets. Only IPv4 stream sockets exist here;
// the host's 32-byte address record is translated to sockaddr_in, with port 80
// mapped when the host was told so. Every socket gets the limit in force when it
// is made, on each receive and send, and its connect is bounded by the same
// limit, so a silent server cannot hang a search forever; from its connect on,
// a deadline bounds the whole exchange, so a trickling one cannot either. A read
// takes what the socket already holds in one call, since a page arrives faster
// than the add-on's small reads drain it; only a socket that holds nothing waits.
// Past the deadline every read fails, bytes waiting or not: a reader slower
// than its server always finds some.
// sockets_mutex guards live_sockets and aborted; abort_event is readable while
// aborted, so every wait of every socket ends at once. The capture of a thread's
// exchange is thread-local.
#include "emul/socket_module.h"

#include "emul/host_errno.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <unordered_map>

#include "emul/modules.h"

namespace {

std::atomic<uint16_t> port_80_target{0};
std::atomic<int64_t> timeout_ms{30000};
std::atomic<int64_t> exchange_limit_ms{0};

// What bounds the waits of one socket.
struct socket_limits {
	int step_ms;  // the limit it was made with, for poll (-1: none)
	int64_t deadline;  // of its exchange, on the steady clock (0: none yet)
};

std::mutex sockets_mutex;
std::unordered_map<int, socket_limits> live_sockets;  // by descriptor
bool aborted = false;
const int abort_event = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

thread_local bool capturing = false;
thread_local socket_exchange captured;
thread_local int64_t captured_start_ms = 0;  // of the captured connect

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

int64_t now_ms()
{
	using namespace std::chrono;
	return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The wait for one step: the step's own limit, or what is left before the
// deadline when that comes first (*by_deadline). -1: no limit.
int step_wait_ms(const socket_limits &limits, bool *by_deadline)
{
	int step = limits.step_ms;
	*by_deadline = false;
	if (limits.deadline == 0)
		return step;
	int64_t left = limits.deadline - now_ms();
	if (left < 0)
		left = 0;
	if (step >= 0 && step <= left)
		return step;
	*by_deadline = true;
	return (int)left;
}

void record_abort()
{
	if (capturing)
		captured.aborted = true;
}

// Polls fd for events or the abort: 1 ready, 0 timed out, -ECONNABORTED, or -errno.
int wait_or_abort(int fd, short events, const socket_limits &limits, bool *by_deadline)
{
	for (;;) {
		pollfd fds[2] = {{fd, events, 0}, {abort_event, POLLIN, 0}};
		int ready = ::poll(fds, 2, step_wait_ms(limits, by_deadline));
		if (ready < 0 && errno == EINTR)
			continue;
		if (ready < 0)
			return -errno;
		if (fds[1].revents != 0) {
			record_abort();
			return -ECONNABORTED;
		}
		return ready > 0 ? 1 : 0;
	}
}

int deadline_reached()
{
	if (capturing)
		captured.deadline_reached = true;
	return ETIMEDOUT;
}

bool past_deadline(const socket_limits &limits)
{
	return limits.deadline != 0 && now_ms() >= limits.deadline;
}

// 0 once fd can be read, or the errno that ends the wait (see socket_read).
int wait_to_read(int fd, const socket_limits &limits)
{
	bool by_deadline = false;
	int ready = wait_or_abort(fd, POLLIN, limits, &by_deadline);
	if (ready < 0)
		return -ready;
	if (past_deadline(limits))
		return deadline_reached();
	if (ready > 0)
		return 0;
	return by_deadline ? deadline_reached() : EAGAIN;
}

// The limits of the exchange a connect starts (none for a descriptor that is no
// socket of this module).
socket_limits start_deadline(int fd)
{
	int64_t limit = exchange_limit_ms;
	socket_limits limits{-1, limit > 0 ? now_ms() + limit : 0};
	std::lock_guard<std::mutex> guard(sockets_mutex);
	auto found = live_sockets.find(fd);
	if (found != live_sockets.end()) {
		found->second.deadline = limits.deadline;
		limits.step_ms = found->second.step_ms;
	}
	if (capturing) {
		captured.limit_ms = limit;
		captured.deadline_reached = false;
	}
	return limits;
}

void record_target(const sockaddr_in &target)
{
	if (!capturing)
		return;
	char text[INET_ADDRSTRLEN] = "";
	inet_ntop(AF_INET, &target.sin_addr, text, sizeof(text));
	captured.attempted = true;
	captured.connected = false;
	captured.address = text;
	captured.port = ntohs(target.sin_port);
	captured.connected_ms = captured.first_byte_ms = captured.last_byte_ms = -1;
	captured_start_ms = now_ms();
}

void record_received(ssize_t bytes)
{
	if (!capturing || !captured.attempted || bytes <= 0)
		return;
	captured.last_byte_ms = now_ms() - captured_start_ms;
	if (captured.first_byte_ms < 0)
		captured.first_byte_ms = captured.last_byte_ms;
}

int32 socket_create(int32 family, int32 type, int32 protocol)
{
	if (family != HOST_AF_INET || type != HOST_SOCK_STREAM)
		return fail_with_errno(EAFNOSUPPORT);
	int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, protocol);
	if (fd < 0)
		return fail_with_errno(errno);
	int64_t step_ms = timeout_ms;
	timeval limit = as_timeval(step_ms);
	setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
	setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
	std::lock_guard<std::mutex> guard(sockets_mutex);
	if (aborted) {
		::close(fd);
		record_abort();
		return fail_with_errno(ECONNABORTED);
	}
	live_sockets[fd] = socket_limits{step_ms > 0 ? (int)step_ms : -1, 0};
	return fd;
}

// Waits for a non-blocking connect to finish within the socket's limit and the
// exchange's deadline.
int finish_connect(int fd, const socket_limits &limits)
{
	bool by_deadline = false;
	int ready = wait_or_abort(fd, POLLOUT, limits, &by_deadline);
	if (ready == 0)
		return ETIMEDOUT;
	if (ready < 0)
		return -ready;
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
	record_target(target);
	socket_limits limits = start_deadline(fd);

	int flags = fcntl(fd, F_GETFL);
	if (flags < 0)
		return fail_with_errno(errno);
	fcntl(fd, F_SETFL, flags | O_NONBLOCK);
	int error = ::connect(fd, (const sockaddr *)&target, sizeof(target)) == 0 ? 0 : errno;
	if (error == EINPROGRESS)
		error = finish_connect(fd, limits);
	fcntl(fd, F_SETFL, flags);
	if (error != 0)
		return fail_with_errno(error);
	if (capturing) {
		captured.connected = true;
		captured.connected_ms = now_ms() - captured_start_ms;
	}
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

void socket_set_exchange_limit_ms(int64_t milliseconds)
{
	exchange_limit_ms = milliseconds;
}

void socket_abort_all()
{
	std::lock_guard<std::mutex> guard(sockets_mutex);
	aborted = true;
	uint64_t one = 1;
	ssize_t written = ::write(abort_event, &one, sizeof(one));
	(void)written;
}

void socket_resume()
{
	std::lock_guard<std::mutex> guard(sockets_mutex);
	aborted = false;
	uint64_t count = 0;
	ssize_t drained = ::read(abort_event, &count, sizeof(count));
	(void)drained;
}

void socket_exchange_capture_start()
{
	captured = socket_exchange();
	capturing = true;
}

socket_exchange socket_exchange_capture_take()
{
	capturing = false;
	return captured;
}

bool socket_read(int fd, void *buffer, size_t count, ssize_t *done)
{
	socket_limits limits{};
	{
		std::lock_guard<std::mutex> guard(sockets_mutex);
		auto found = live_sockets.find(fd);
		if (found == live_sockets.end())
			return false;
		limits = found->second;
		if (aborted) {
			record_abort();
			*done = -1;
			errno = ECONNABORTED;
			return true;
		}
	}
	if (past_deadline(limits)) {
		*done = -1;
		errno = deadline_reached();
		return true;
	}
	// A wait would end at once for bytes already there.
	do
		*done = ::recv(fd, buffer, count, MSG_DONTWAIT);
	while (*done < 0 && errno == EINTR);
	record_received(*done);
	if (*done >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
		return true;
	int unready = wait_to_read(fd, limits);
	if (unready != 0) {
		*done = -1;
		errno = unready;
		return true;
	}
	do
		*done = ::read(fd, buffer, count);
	while (*done < 0 && errno == EINTR);
	record_received(*done);
	return true;
}

void socket_forget(int fd)
{
	std::lock_guard<std::mutex> guard(sockets_mutex);
	live_sockets.erase(fd);
}
