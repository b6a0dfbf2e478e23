// Accepting, and screening request heads before the library reads them:
// see request_screen.h. An answered connection is shut for writing and
// read to its end before it is closed (for at most LINGER), since closing
// a socket with bytes unread sends a reset, which can take the answer
// with it before the client has read it.
#include "request_screen.h"

#include <cerrno>
#include <cstring>
#include <microhttpd.h>
#include <stdexcept>
#include <string>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "pages.h"

namespace searchd {

namespace {

const std::chrono::milliseconds CHECK_INTERVAL(100);
const std::chrono::milliseconds LINGER(2000);
// A client sends its head in a few segments; one that takes more trickles
// it in to hold the connection, and each look peeks the whole head again.
const unsigned HEAD_READS_MAX = 64;
const int EVENTS_AT_ONCE = 256;
const size_t DRAIN_BYTES = 64 * 1024;

const char STALLED[] = "no complete request header in time";
const char TRICKLED[] = "the request header came too slowly, in too many parts";
const char ENDED_EARLY[] = "the request ended before its header did";

std::string answer_text(int status, const std::string &body)
{
	return "HTTP/1.1 " + std::to_string(status) + " " + MHD_get_reason_phrase_for(status) +
		"\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
		std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// Reads and discards what has come; false once the client's side has ended.
bool drain(int sock)
{
	static thread_local char scrap[DRAIN_BYTES];
	for (size_t taken = 0; taken < DRAIN_BYTES;) {
		ssize_t got = recv(sock, scrap, sizeof scrap, MSG_DONTWAIT);
		if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
			return false;
		if (got < 0)
			return true;
		taken += static_cast<size_t>(got);
	}
	return true;
}

bool watch_for_input(int epoll_fd, int fd, uint32_t events)
{
	epoll_event event{};
	event.events = events;
	event.data.fd = fd;
	return epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &event) == 0;
}

// What has come of a connection's head so far; false when nothing can be
// read now (none came yet, or the client is gone before sending a byte).
bool peek_head(int sock, head_reading &reading)
{
	static thread_local char head[REQUEST_HEAD_BYTES_MAX + 1];
	ssize_t got = recv(sock, head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
	reading = read_request_head(std::string_view(head, got > 0 ? got : 0));
	return got > 0;
}

}  // namespace

request_screen::request_screen(int listen_sock, screen_limits limits, connection_shares &shares,
	hand_on pass, answered tell)
	: listen_sock_(listen_sock), limits_(limits), pass_(std::move(pass)),
	  tell_(std::move(tell)), shares_(shares)
{
	epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
	wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
	if (epoll_fd_ < 0 || wake_fd_ < 0 || !watch_for_input(epoll_fd_, listen_sock_, EPOLLIN) ||
		!watch_for_input(epoll_fd_, wake_fd_, EPOLLIN)) {
		int error = errno;
		if (wake_fd_ >= 0)
			close(wake_fd_);
		if (epoll_fd_ >= 0)
			close(epoll_fd_);
		throw std::runtime_error(std::string("epoll: ") + std::strerror(error));
	}
	thread_ = std::thread([this] { run(); });
}

request_screen::~request_screen()
{
	uint64_t one = 1;
	(void)write(wake_fd_, &one, sizeof one);
	thread_.join();
	for (auto &[sock, entry] : held_)
		close(sock);
	close(wake_fd_);
	close(epoll_fd_);
	close(listen_sock_);
}

void request_screen::run()
{
	epoll_event events[EVENTS_AT_ONCE];
	auto next_check = std::chrono::steady_clock::now() + CHECK_INTERVAL;
	for (;;) {
		int ready = epoll_wait(epoll_fd_, events, EVENTS_AT_ONCE,
			static_cast<int>(CHECK_INTERVAL.count()));
		for (int i = 0; i < ready; ++i) {
			int fd = events[i].data.fd;
			if (fd == wake_fd_)
				return;
			if (fd == listen_sock_)
				accept_all();
			else
				look_at(fd,
					(events[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) !=
						0);
		}
		if (std::chrono::steady_clock::now() >= next_check) {
			if (!accepting_)
				accepting_ = watch_for_input(epoll_fd_, listen_sock_, EPOLLIN);
			cut_off_overdue();
			next_check = std::chrono::steady_clock::now() + CHECK_INTERVAL;
		}
	}
}

void request_screen::accept_all()
{
	for (;;) {
		sockaddr_in peer{};
		socklen_t length = sizeof peer;
		int sock = accept4(listen_sock_, reinterpret_cast<sockaddr *>(&peer), &length,
			SOCK_NONBLOCK | SOCK_CLOEXEC);
		if (sock < 0 &&
			(errno == EMFILE || errno == ENFILE || errno == ENOBUFS ||
				errno == ENOMEM)) {
			// The listening socket stays readable: left unwatched until
			// the next check rather than spun on.
			epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, listen_sock_, nullptr);
			accepting_ = false;
		}
		if (sock < 0)
			return;
		// Edge-triggered: told once per arrival, not again for bytes only peeked at.
		if (held_.size() >= limits_.most_held || !shares_.admit(peer)) {
			close(sock);
		} else if (!watch_for_input(epoll_fd_, sock, EPOLLIN | EPOLLRDHUP | EPOLLET)) {
			shares_.let_go(peer);
			close(sock);
		} else {
			auto now = std::chrono::steady_clock::now();
			held_[sock] = {peer, now, now + limits_.allowed};
		}
	}
}

void request_screen::look_at(int sock, bool ended)
{
	auto at = held_.find(sock);
	if (at == held_.end())
		return;
	held &entry = at->second;
	if (entry.closing) {
		if (!drain(sock))
			close_held(sock);
		return;
	}
	head_reading reading;
	if (!peek_head(sock, reading)) {
		if (ended)  // gone before it sent a byte: nothing to answer
			close_held(sock);
		return;
	}
	++entry.reads;
	if (reading.state == head_state::whole) {
		sockaddr_in peer = entry.peer;
		forget(sock);
		pass_(sock, peer);
		return;
	}
	if (reading.state == head_state::incomplete && ended) {
		reading.status = 400;
		reading.reason = ENDED_EARLY;
	} else if (reading.state == head_state::incomplete && entry.reads >= HEAD_READS_MAX) {
		reading.status = 408;
		reading.reason = TRICKLED;
	} else if (reading.state == head_state::incomplete) {
		return;
	}
	answer(sock, entry, std::move(reading));
}

void request_screen::answer(int sock, held &entry, head_reading head)
{
	std::string body =
		error_page(head.status, MHD_get_reason_phrase_for(head.status), head.reason);
	std::string text = answer_text(head.status, body);
	tell_({entry.peer, std::move(head), entry.started,
		body.size()});  // logged before it is seen
	bool open = drain(sock);
	(void)send(sock, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
	shutdown(sock, SHUT_WR);
	entry.closing = true;
	entry.deadline = std::chrono::steady_clock::now() + LINGER;
	if (!open)
		close_held(sock);
}

// Answers each connection whose head is overdue, and closes each answered
// one whose client has not ended its side in time.
void request_screen::cut_off_overdue()
{
	auto now = std::chrono::steady_clock::now();
	std::vector<int> overdue;
	for (const auto &[sock, entry] : held_)
		if (entry.deadline <= now)
			overdue.push_back(sock);
	for (int sock : overdue) {
		held &entry = held_[sock];
		if (entry.closing) {
			close_held(sock);
			continue;
		}
		head_reading reading;
		peek_head(sock, reading);
		reading.status = 408;
		reading.reason = STALLED;
		answer(sock, entry, std::move(reading));
	}
}

void request_screen::forget(int sock)
{
	epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, sock, nullptr);
	shares_.let_go(held_[sock].peer);
	held_.erase(sock);
}

void request_screen::close_held(int sock)
{
	forget(sock);
	close(sock);
}

}  // namespace searchd
