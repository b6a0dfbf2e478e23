// The service's HTTP front end on libmicrohttpd: a pool of threads polls
// the connections with epoll, each thread answering its requests through
// the router with a searcher of its own. Every answer closes its
// connection; a request cut short before its blank line is still answered
// (400, or 408 when it stalls or trickles in too slowly); connections are
// limited in all and per client address; every request leaves an access
// log line.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "connection_shares.h"
#include "log.h"
#include "page_cache.h"
#include "router.h"
#include "searcher_pool.h"
#include "upstream_gateway.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace searchd {

struct server_options {
	std::string address = "127.0.0.1";  // IPv4, dotted
	uint16_t port = 80;  // 0 picks a free one
	std::string public_url;  // start of the links this service gives out; empty: as reached
	unsigned request_timeout = 10;  // seconds a request may take to arrive, or stay idle
	unsigned threads = 0;  // serving threads; 0: one per core
	unsigned max_connections = 4000;
	unsigned max_connections_per_address = 32;
	// Results pages of the local index kept for the requests that follow:
	// a thousand-hit page takes about a megabyte. 0 keeps none.
	size_t page_cache_bytes = size_t(64) << 20;
	double search_seconds = 5;  // a longer search of an index folder is stopped: 503
	shard_settings shards;  // how a stub's shards are asked; failures are logged
	std::vector<std::string> upstreams;  // engines also searched, fused with the index
	double upstream_seconds = 5;  // each upstream's time for one search
	cache_bounds upstream_cache;  // of the upstreams' answers kept; age 0: none
	logger *log = nullptr;  // outlives the server; null: standard error at info
};

struct server_error : std::runtime_error {
	using std::runtime_error::runtime_error;
};

// A request whose header never came whole: stalled (408) or ended early (400).
struct unfinished_request {
	int status;
	const char *message;
};
extern const unfinished_request STALLED, ENDED_EARLY;

// Connections whose request header has not arrived yet, each with the time
// by which it must have; a thread of its own cuts off those that overstay,
// which libmicrohttpd's idle timeout alone would let trickle on for ever.
class header_deadlines {
public:
	explicit header_deadlines(std::chrono::milliseconds allowed);
	~header_deadlines();

	void watch(MHD_Connection *connection, int sock);
	// Ends the watch once the header is in, or before the caller answers
	// the connection itself; what it was answered when it was cut off
	// already, else null.
	const unfinished_request *stop_watching(MHD_Connection *connection);
	// Called before the library closes the socket.
	void closed(MHD_Connection *connection);

private:
	struct watched {
		int sock;
		std::chrono::steady_clock::time_point deadline;
		const unfinished_request *answered = nullptr;
	};
	void cut_off_overdue();

	std::chrono::milliseconds allowed_;
	// Guards the map and `stopping_`; held while a socket is shut down, so
	// the library cannot close it (and the number be reused) meanwhile.
	std::mutex lock_;
	std::condition_variable wake_;
	std::map<MHD_Connection *, watched> pending_;
	bool stopping_ = false;
	std::thread reaper_;
};

class http_server {
public:
	// Listens at once; throws server_error, with a hint, when it cannot.
	// An empty `index_path` serves the upstreams alone.
	http_server(const std::string &index_path, server_options options);
	~http_server();
	http_server(const http_server &) = delete;
	http_server &operator=(const http_server &) = delete;

	uint16_t port() const { return port_; }
	unsigned threads() const { return options_.threads; }
	// Every thread opens the index anew before its next search.
	void reopen_index() { searchers_.reopen_all(); }

	// Entry points for libmicrohttpd's callbacks.
	struct callbacks;

private:
	struct request_record {
		const char *method;
		const char *version;
		std::string target;
		std::chrono::steady_clock::time_point started;
		int status;
		size_t bytes;
		std::string note;
	};
	void log_request(MHD_Connection *connection, const request_record &record);

	logger default_log_;  // before the searchers, which may log to it
	searcher_pool searchers_;
	bool has_index_;
	server_options options_;
	logger &log_;
	upstream_gateway gateway_;
	header_deadlines deadlines_;
	connection_shares shares_;
	page_cache cache_;
	MHD_Daemon *daemon_ = nullptr;
	uint16_t port_ = 0;
};

}  // namespace searchd
