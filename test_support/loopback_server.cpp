// The scripted loopback server: one thread accepts and serves connections one
// after the other. Sockets are non-blocking and every wait also watches the
// wake pipe, so stop() ends any wait at once; a client that stops reading
// stalls a write for at most a few seconds; one that reads slowly but steadily
// is served to the end.
#include "test_support/loopback_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const int REQUEST_PAUSE_MS = 1000;  // a request that stops arriving is taken as it is
const int WRITE_STALL_MS = 5000;  // a client that reads nothing for this long is dropped
const int WRITE_CHECK_MS = 250;  // how often a full send queue is checked for progress
const size_t REQUEST_LIMIT = 65536;
const int LISTEN_BACKLOG = 16;
// A mount's check that a service answers at all, and the answer it gets here.
const char CHECK_LEAD[] = "HEAD / ";
const char CHECK_ANSWER[] = "HTTP/1.0 200 OK\r\n\r\n";

// Bytes written to the socket that the client has not yet taken; -1 unknown.
int unsent_bytes(int fd)
{
	int queued = -1;
	return ioctl(fd, SIOCOUTQ, &queued) == 0 ? queued : -1;
}

bool request_complete(const std::string &bytes)
{
	return bytes.find("\r\n\r\n") != std::string::npos ||
		bytes.find("\n\n") != std::string::npos;
}

}  // namespace

int loopback_bound_socket(uint16_t *port)
{
	int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_in address{};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t length = sizeof(address);
	if (fd < 0 || bind(fd, (sockaddr *)&address, sizeof(address)) != 0 ||
		getsockname(fd, (sockaddr *)&address, &length) != 0) {
		if (fd >= 0)
			close(fd);
		return -1;
	}
	*port = ntohs(address.sin_port);
	return fd;
}

loopback_script loopback_script::whole(std::string response)
{
	return loopback_script{{{std::move(response), std::chrono::milliseconds(0)}},
		loopback_ending::close};
}

loopback_script loopback_script::pieces(const std::string &response, size_t size,
	std::chrono::milliseconds delay)
{
	loopback_script script;
	if (size == 0)
		size = response.size() + 1;
	for (size_t at = 0; at < response.size(); at += size)
		script.chunks.push_back({response.substr(at, size), delay});
	return script;
}

loopback_script loopback_script::silent()
{
	return loopback_script{{}, loopback_ending::silence};
}

loopback_script loopback_script::held(std::string response)
{
	loopback_script script = whole(std::move(response));
	script.chunks[0].held = true;
	return script;
}

loopback_server::loopback_server(std::vector<loopback_script> scripts)
	: scripts_(std::move(scripts))
{
	if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0 ||
		pipe2(release_, O_CLOEXEC | O_NONBLOCK) != 0) {
		ADD_FAILURE() << "loopback server: no wake pipe: " << strerror(errno);
		return;
	}
	listener_ = loopback_bound_socket(&port_);
	if (listener_ < 0 || fcntl(listener_, F_SETFL, O_NONBLOCK) != 0 ||
		listen(listener_, LISTEN_BACKLOG) != 0) {
		ADD_FAILURE() << "loopback server: cannot listen: " << strerror(errno);
		return;
	}
	thread_ = std::thread([this] { serve(); });
}

loopback_server::~loopback_server()
{
	stop();
}

void loopback_server::stop()
{
	if (thread_.joinable()) {
		char wake = 1;
		(void)!write(wake_[1], &wake, 1);
		thread_.join();
	}
	for (int fd : held_)
		close(fd);
	held_.clear();
	for (int *fd : {&listener_, &wake_[0], &wake_[1], &release_[0], &release_[1]}) {
		if (*fd >= 0)
			close(*fd);
		*fd = -1;
	}
}

std::vector<std::string> loopback_server::requests() const
{
	std::lock_guard<std::mutex> guard(mutex_);
	return requests_;
}

std::vector<std::string> loopback_server::wait_for_requests(size_t count,
	std::chrono::milliseconds limit)
{
	std::unique_lock<std::mutex> guard(mutex_);
	recorded_.wait_for(guard, limit, [&] { return requests_.size() >= count; });
	return requests_;
}

bool loopback_server::wait_for_answers(size_t count, std::chrono::milliseconds limit)
{
	std::unique_lock<std::mutex> guard(mutex_);
	return recorded_.wait_for(guard, limit, [&] { return answers_ >= count; });
}

void loopback_server::release()
{
	char go = 1;
	(void)!write(release_[1], &go, 1);
}

bool loopback_server::wait_for_release()
{
	return wait_for(release_[0], POLLIN, -1);
}

bool loopback_server::wait_for(int fd, short events, int milliseconds)
{
	pollfd watched[2] = {{fd, events, 0}, {wake_[0], POLLIN, 0}};
	int ready;
	do
		ready = poll(watched, 2, milliseconds);
	while (ready < 0 && errno == EINTR);
	return ready > 0 && watched[1].revents == 0 && watched[0].revents != 0;
}

bool loopback_server::pause(std::chrono::milliseconds delay)
{
	if (delay.count() <= 0)
		return true;
	pollfd wake{wake_[0], POLLIN, 0};
	return poll(&wake, 1, (int)delay.count()) == 0;
}

void loopback_server::serve()
{
	for (size_t served = 0;;) {
		if (!wait_for(listener_, POLLIN, -1))
			return;
		int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
		if (fd < 0)
			continue;
		int one = 1;
		setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
		std::string request = read_request(fd);
		if (request.rfind(CHECK_LEAD, 0) == 0) {
			checks_++;
			write_all(fd, CHECK_ANSWER);
			close(fd);
			continue;
		}
		{
			std::lock_guard<std::mutex> guard(mutex_);
			requests_.push_back(std::move(request));
		}
		recorded_.notify_all();
		if (scripts_.empty()) {
			close(fd);
			continue;
		}
		serve_connection(fd, scripts_[std::min(served++, scripts_.size() - 1)]);
	}
}

std::string loopback_server::read_request(int fd)
{
	std::string bytes;
	char block[4096];
	while (!request_complete(bytes) && bytes.size() < REQUEST_LIMIT &&
		wait_for(fd, POLLIN, REQUEST_PAUSE_MS)) {
		ssize_t got = recv(fd, block, sizeof(block), 0);
		if (got <= 0)
			break;
		bytes.append(block, (size_t)got);
	}
	return bytes;
}

bool loopback_server::write_all(int fd, const std::string &bytes)
{
	size_t done = 0;
	while (done < bytes.size()) {
		ssize_t sent = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
		if (sent > 0) {
			done += (size_t)sent;
			continue;
		}
		if (sent < 0 && errno != EAGAIN && errno != EINTR)
			return false;
		if (!wait_writable(fd))
			return false;
	}
	return true;
}

// POLLOUT waits for a good part of the send queue to drain, which a client
// reading small blocks (and busy between them) can take longer than the stall
// limit for: the limit counts only time in which the queue does not shrink.
bool loopback_server::wait_writable(int fd)
{
	int queued = unsent_bytes(fd);
	for (int idle_ms = 0; idle_ms < WRITE_STALL_MS; idle_ms += WRITE_CHECK_MS) {
		if (wait_for(fd, POLLOUT, WRITE_CHECK_MS))
			return true;
		if (stopping())
			return false;
		int now = unsent_bytes(fd);
		if (now >= 0 && now < queued)
			idle_ms = -WRITE_CHECK_MS;
		queued = now;
	}
	return false;
}

bool loopback_server::stopping()
{
	pollfd wake = {wake_[0], POLLIN, 0};
	return poll(&wake, 1, 0) > 0;
}

void loopback_server::serve_connection(int fd, const loopback_script &script)
{
	bool written = true;
	for (const loopback_chunk &chunk : script.chunks) {
		written = pause(chunk.delay) && (!chunk.held || wait_for_release()) &&
			write_all(fd, chunk.bytes);
		if (!written)
			break;
	}
	if (written && script.ending == loopback_ending::silence) {
		held_.push_back(fd);
		return;
	}
	if (script.ending == loopback_ending::reset) {
		linger abort_now{1, 0};
		setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_now, sizeof(abort_now));
	}
	close(fd);
	if (!written)
		return;
	{
		std::lock_guard<std::mutex> guard(mutex_);
		answers_++;
	}
	recorded_.notify_all();
}
