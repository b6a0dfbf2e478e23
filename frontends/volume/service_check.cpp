// The mount's one request to its search service (see the header).
#include "frontends/volume/service_check.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "text/text_util.h"

namespace {

// Kept as arrays, not pointers, so that sizeof gives their length; it counts the closing NUL,
// hence the "- 1" where they are used.
const char check_request[] = "HEAD / HTTP/1.0\r\n\r\n";
const char http_lead[] = "HTTP/";
const int system_service_port = 80;

using check_clock = std::chrono::steady_clock;

int milliseconds_left(check_clock::time_point deadline)
{
	auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
		deadline - check_clock::now());
	// Never negative, since poll takes a negative timeout as waiting without end.
	return left.count() > 0 ? (int)left.count() : 0;
}

// Waits for events on fd until the deadline; false when it passed first.
bool wait_until(int fd, short events, check_clock::time_point deadline)
{
	pollfd ready = {fd, events, 0};
	int found;
	// A signal interrupts poll with EINTR; the time left is worked out anew for each try, so
	// signals cannot stretch the deadline.
	do
		found = poll(&ready, 1, milliseconds_left(deadline));
	while (found < 0 && errno == EINTR);
	return found == 1;
}

std::string lower_errno_text(int error)
{
	return lower_first(std::strerror(error));
}

// The connected socket's answer: empty once an HTTP status line began.
std::string answer_problem(int fd, check_clock::time_point deadline, int limit_ms)
{
	// Whole seconds: a limit of 2500 ms reads "2 s".
	std::string silence = "no answer within " + std::to_string(limit_ms / 1000) + " s";
	if (!wait_until(fd, POLLOUT, deadline))
		return silence;
	// A socket also turns writable when its connect failed, so SO_ERROR tells which of the two
	// happened.
	int error = 0;
	socklen_t size = sizeof(error);
	getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
	if (error != 0)
		return lower_errno_text(error);
	// MSG_NOSIGNAL turns a connection closed by the peer into an EPIPE error instead of a SIGPIPE
	// that could end the process.
	if (send(fd, check_request, sizeof(check_request) - 1, MSG_NOSIGNAL) < 0)
		return lower_errno_text(errno);
	std::string answer;
	char block[64];
	// TCP may deliver the answer in pieces, such as "HT" and then "TP/1.0", so reading goes on
	// until the five characters of the lead can be compared.
	while (answer.size() < sizeof(http_lead) - 1 && wait_until(fd, POLLIN, deadline)) {
		ssize_t got = recv(fd, block, sizeof(block), 0);
		if (got <= 0)
			break;
		answer.append(block, (size_t)got);
	}
	if (answer.empty())
		return silence;
	return answer.compare(0, sizeof(http_lead) - 1, http_lead) == 0 ? ""
									: "its answer is no HTTP";
}

}  // namespace

// Only a numeric IPv4 address passes inet_pton; a host name is turned down before a socket exists.
// One deadline covers connecting, sending and reading together.
std::string service_unanswered(const std::string &address, uint16_t port, int limit_ms)
{
	sockaddr_in peer = {};
	peer.sin_family = AF_INET;
	peer.sin_port = htons(port);
	if (inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1)
		return "no IPv4 address";
	// Non-blocking, so connect returns at once, usually with EINPROGRESS, and the wait for it is
	// bounded by the deadline.
	int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
	if (fd < 0)
		return lower_errno_text(errno);
	auto deadline = check_clock::now() + std::chrono::milliseconds(limit_ms);
	std::string problem;
	if (connect(fd, reinterpret_cast<sockaddr *>(&peer), sizeof(peer)) != 0 &&
		errno != EINPROGRESS)
		problem = lower_errno_text(errno);
	else
		problem = answer_problem(fd, deadline, limit_ms);
	close(fd);
	return problem;
}

std::string service_missing_warning(const std::string &address, uint16_t port,
	const std::string &reason)
{
	std::string where = address + ":" + std::to_string(port);
	std::string warning = "no search service answers at " + where + " (" + reason +
		"); searches fail until one does: start it there with 'sorvexfs-searchd serve "
		"--listen " +
		where + "'";
	// The systemctl hint is added for port 80 alone; other ports get just the serve command and
	// the --server-port advice.
	if (port == system_service_port)
		warning += " or 'sudo systemctl start sorvexfs-searchd'";
	return warning + ", or give its port with --server-port";
}
