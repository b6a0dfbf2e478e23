// A scripted stand-in for the search service's web server: TCP on 127.0.0.1 at
// an ephemeral port, served from its own thread. Each connection, in accept
// order, first has its request read and recorded (until the blank line that
// ends it, the client's close, or a short pause), then gets the next script:
// its chunks written in order, each after its delay, then its ending.
// Connections beyond the scripts get the last one again (no scripts: closed at
// once). A HEAD request for / (the check a mount makes as it starts: no
// search) is answered 200 at once and only counted, neither recorded nor given
// a script. Connections are served one at a time, so a script's delays hold up the
// next connection; silent ones are set aside and hold up nothing. A held chunk
// waits for the test's release() as well, so the test knows nothing of the
// answer was sent before it let it go. Every wait is bounded or ends at stop;
// the destructor stops the thread and closes every connection.
//
//   loopback_server server({loopback_script::whole("HTTP/1.0 200 OK\n\n<html>...")});
//   socket_map_port_80(server.port());  // the volume's port-80 connects land here
//   ... run the search ...
//   socket_map_port_80(0);
//   EXPECT_EQ(server.requests().at(0), "GET /search?q=... HTTP/1.0\n...");
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

enum class loopback_ending {
	close,  // orderly close (FIN) after the last chunk
	reset,  // abortive close (RST: SO_LINGER with a zero limit)
	silence,  // the connection stays open, nothing more written, until the server stops
};

struct loopback_chunk {
	std::string bytes;
	std::chrono::milliseconds delay{0};  // pause before these bytes are written
	bool held = false;  // written only once the test called release(), after the pause
};

struct loopback_script {
	std::vector<loopback_chunk> chunks;
	loopback_ending ending = loopback_ending::close;

	// The whole response in one write, then close.
	static loopback_script whole(std::string response);
	// The response cut into writes of size bytes (0: one write), each after
	// delay, then close.
	static loopback_script pieces(const std::string &response, size_t size,
		std::chrono::milliseconds delay);
	// Nothing is ever written; the connection is held open.
	static loopback_script silent();
	// The whole response in one write once the test calls release(), then close.
	static loopback_script held(std::string response);
};

// A socket bound to an ephemeral port of 127.0.0.1, not listening: while it
// stays open, connections to that port are refused. Returns the descriptor
// (-1 on failure; the caller closes it) and the port in *port.
int loopback_bound_socket(uint16_t *port);

class loopback_server {
public:
	explicit loopback_server(std::vector<loopback_script> scripts);
	~loopback_server();
	loopback_server(const loopback_server &) = delete;
	loopback_server &operator=(const loopback_server &) = delete;

	uint16_t port() const { return port_; }
	// The bytes each connection sent before it was answered, in accept order.
	std::vector<std::string> requests() const;
	// requests() once count connections have been recorded, or after limit.
	std::vector<std::string> wait_for_requests(size_t count,
		std::chrono::milliseconds limit = std::chrono::seconds(5));
	// Whether count connections had their script written to its end and were
	// closed, waiting up to limit.
	bool wait_for_answers(size_t count,
		std::chrono::milliseconds limit = std::chrono::seconds(5));
	// The HEAD requests for / answered so far.
	int checks() const { return checks_; }
	// Lets held chunks be written, now and from now on.
	void release();
	// Stops serving and closes every connection; the destructor calls it.
	void stop();

private:
	void serve();
	void serve_connection(int fd, const loopback_script &script);
	std::string read_request(int fd);
	bool write_all(int fd, const std::string &bytes);
	bool pause(std::chrono::milliseconds delay);  // false when stopping
	bool wait_for_release();  // false when stopping
	bool wait_for(int fd, short events, int milliseconds);  // false when stopping or idle
	bool wait_writable(int fd);  // false when stopping or the client stalls
	bool stopping();

	std::vector<loopback_script> scripts_;
	int listener_ = -1;
	int wake_[2] = {-1, -1};  // written once to stop the thread
	int release_[2] = {-1, -1};  // written once to let held chunks go
	uint16_t port_ = 0;
	std::vector<int> held_;  // silent connections, closed at stop
	mutable std::mutex mutex_;  // guards requests_ and answers_
	std::condition_variable recorded_;  // a request recorded, or an answer ended
	std::vector<std::string> requests_;
	size_t answers_ = 0;
	std::atomic<int> checks_{0};
	std::thread thread_;
};
