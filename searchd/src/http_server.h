// The service's HTTP front end on libmicrohttpd: the request screen
// (request_screen.h) accepts each connection and hands it on once its
// request head is whole, answering every other one itself (400, or 408
// when it stalls or trickles in too slowly, 413, 414, 431, 505); serving
// threads, each a daemon of its own, poll the connections handed on with
// epoll, each answering its requests through the router with a searcher
// of its own.
// Every answer closes its connection; connections are limited in all and
// per client address; every request leaves one access log line.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "connection_shares.h"
#include "log.h"
#include "page_cache.h"
#include "request_screen.h"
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
	void log_request(const std::string &address, const request_record &record);

	// One libmicrohttpd daemon to a serving thread, so that each connection
	// goes to the thread with the fewest open: a thread held up by a slow
	// search is passed over, where a pool's daemon hands each to the
	// thread its socket's number picks.
	struct serving_thread {
		MHD_Daemon *daemon = nullptr;
		std::atomic<unsigned> open{0};
		connection_shares *shares = nullptr;
	};
	void start_serving(int listen_sock);
	void hand_on(int sock, const sockaddr_in &peer);
	void stop_serving();

	logger default_log_;  // before the searchers, which may log to it
	searcher_pool searchers_;
	bool has_index_;
	server_options options_;
	logger &log_;
	upstream_gateway gateway_;
	page_cache cache_;
	uint16_t port_ = 0;
	connection_shares shares_;
	std::vector<std::unique_ptr<serving_thread>> serving_;
	unsigned next_serving_ = 0;  // where the screen's next search for the idlest starts
	// Feeds the serving threads: made after them, gone before.
	std::unique_ptr<request_screen> screen_;
};

}  // namespace searchd
