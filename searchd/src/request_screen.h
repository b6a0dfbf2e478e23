// The first stop of every connection. libmicrohttpd drops some malformed
// requests without an answer, refuses others with no word to the service,
// and lets a client that never finishes its request hold on until its
// idle timeout; so the service accepts each connection itself, reads its
// request head here within a bound of time, bytes and reads, and then
// either hands the connection on to the library with the head whole, or
// answers it here (400, 408, 413, 414, 431, 505), tells the access log, and
// closes it gently. The head is peeked, never taken, so the library reads
// the very bytes judged here. One thread owns every connection held here:
// nothing in it is locked but the shares, which the serving threads count too.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <netinet/in.h>
#include <thread>
#include <unordered_map>

#include "connection_shares.h"
#include "request_head.h"

namespace searchd {

struct screen_limits {
	std::chrono::milliseconds allowed;  // for a request head to come whole
	unsigned most_held;  // connections held here at once
};

// A request answered here, for the access log.
struct screened_answer {
	sockaddr_in peer;
	head_reading head;  // what came of it; status and reason are the answer's
	std::chrono::steady_clock::time_point started;
	size_t bytes;  // of the answer's body
};

class request_screen {
public:
	// Given a connection whose head came whole; owns `sock` from then on.
	using hand_on = std::function<void(int sock, const sockaddr_in &peer)>;
	using answered = std::function<void(const screened_answer &answer)>;

	// Takes the listening socket over (once made) and starts screening what
	// it accepts, each connection within its address's share.
	request_screen(int listen_sock, screen_limits limits, connection_shares &shares,
		hand_on pass, answered tell);
	~request_screen();
	request_screen(const request_screen &) = delete;
	request_screen &operator=(const request_screen &) = delete;

private:
	struct held {
		sockaddr_in peer;
		std::chrono::steady_clock::time_point started, deadline;
		unsigned reads = 0;
		bool closing = false;  // answered: read to its end, then closed
	};
	void run();
	void accept_all();
	void look_at(int sock, bool ended);
	void answer(int sock, held &entry, head_reading head);
	void cut_off_overdue();
	void forget(int sock);
	void close_held(int sock);

	int listen_sock_;
	int epoll_fd_ = -1;
	int wake_fd_ = -1;
	bool accepting_ = true;  // the listening socket is watched
	screen_limits limits_;
	hand_on pass_;
	answered tell_;
	connection_shares &shares_;
	std::unordered_map<int, held> held_;
	std::thread thread_;
};

}  // namespace searchd
