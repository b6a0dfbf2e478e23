// A small web server of the tests' own on 127.0.0.1, standing in for the
// engines upstream of the service (and behind searx): each request's path
// and query go to a handler that says what to answer, whole, a byte at a
// time (trickling) or never, or hangs up without a word. Every request and
// every connection accepted is recorded: connections are kept alive between
// requests, as HTTP/1.1 has them. Served on a thread per connection by
// libmicrohttpd; the destructor ends every answer still held back and stops
// the server.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct MHD_Daemon;

namespace searchd_test {

struct fake_reply {
	int status = 200;
	std::string content_type = "application/rss+xml";
	std::string body;
	std::vector<std::pair<std::string, std::string>> headers;
	std::chrono::milliseconds byte_delay{0};  // >0: the body trickles out a byte at a time
	bool never = false;  // holds the connection without a word until the server stops
	bool hang_up = false;  // closes the connection without a word
};

using fake_handler = std::function<fake_reply(const std::string &target)>;

class fake_web {
public:
	// `handler` is called with each request's target as sent ("/path?query").
	explicit fake_web(fake_handler handler);
	~fake_web();
	fake_web(const fake_web &) = delete;
	fake_web &operator=(const fake_web &) = delete;

	uint16_t port() const { return port_; }
	std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
	std::vector<std::string> targets() const;
	// Connections accepted so far.
	size_t connections() const;
	// Entry points for libmicrohttpd's callbacks.
	struct callbacks;

private:
	fake_handler handler_;
	mutable std::mutex lock_;  // guards targets_, connections_ and stopping_
	std::condition_variable stop_;
	std::vector<std::string> targets_;
	size_t connections_ = 0;
	bool stopping_ = false;
	MHD_Daemon *daemon_ = nullptr;
	uint16_t port_ = 0;
};

// An RSS 2.0 answer holding one item per {title, url[, description]}.
std::string rss_of(const std::vector<std::vector<std::string>> &items,
	const std::string &extra_channel_elements = "");

}  // namespace searchd_test
