// The service's HTTP front end on libmicrohttpd: one internal thread polls
// every connection and answers each request through the router, so the
// index is only ever used from that thread. Every answer closes its
// connection; a request cut short before its blank line is still answered
// (400, or 408 when it stalls), and every request leaves one log line.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "router.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace searchd {

using log_sink = std::function<void(const std::string &line)>;

struct server_options {
	std::string address = "127.0.0.1";  // IPv4, dotted
	uint16_t port = 80;  // 0 picks a free one
	std::string public_url;  // start of the links this service gives out; empty: as reached
	unsigned request_timeout = 10;  // seconds a connection may stay idle
	log_sink log;
};

struct server_error : std::runtime_error {
	using std::runtime_error::runtime_error;
};

class http_server {
public:
	// Listens at once; throws server_error when it cannot.
	http_server(search_index &index, server_options options);
	~http_server();
	http_server(const http_server &) = delete;
	http_server &operator=(const http_server &) = delete;

	uint16_t port() const { return port_; }

	// Entry points for libmicrohttpd's callbacks.
	struct callbacks;

private:
	void log(const std::string &line);
	void log_request(MHD_Connection *connection, const char *method, const std::string &target,
		std::chrono::steady_clock::time_point started, int status, const std::string &note);

	router router_;
	server_options options_;
	MHD_Daemon *daemon_ = nullptr;
	uint16_t port_ = 0;
	std::string last_library_message_;
};

}  // namespace searchd
