// A crowd of clients asking a service on 127.0.0.1 at the same moment, for
// the service's memory row: opens every connection first, from several
// loopback addresses in turn (a service bounds what one address holds),
// sends one request on each, waits PAUSE_MS as slow clients would, so the
// service holds what it has not sent yet, and only then reads all the
// answers side by side. Prints how many answers came whole with status 200
// (their bodies as long as their Content-Length says), and the bytes read.
//
//   connection_crowd PORT TARGET CONNECTIONS ADDRESSES PAUSE_MS
//       from 127.0.0.2 on; gives up on what has not come within 120 s
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "searchd_fixture.h"

namespace {

const std::chrono::seconds GIVE_UP(120);
const int POLL_MS = 100;
const size_t FIRST_SOURCE_HOST = 2;  // 127.0.0.2
const size_t READ_BYTES = 65536;

struct client {
	int sock = -1;
	std::string reply;
	bool ended = false;
};

// Room for every connection, and a few descriptors besides.
void raise_descriptor_limit()
{
	rlimit limit{};
	if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
		limit.rlim_cur = limit.rlim_max;
		setrlimit(RLIMIT_NOFILE, &limit);
	}
}

// Whole: status 200, and a body of the length the header gives.
bool is_whole_answer(const std::string &reply)
{
	size_t head_end = reply.find("\r\n\r\n");
	if (reply.compare(0, 9, "HTTP/1.1 ") != 0 || reply.compare(9, 3, "200") != 0 ||
		head_end == std::string::npos)
		return false;
	const char field[] = "\r\nContent-Length: ";
	size_t at = reply.find(field);
	if (at == std::string::npos || at > head_end)
		return false;
	unsigned long length = std::strtoul(reply.c_str() + at + sizeof field - 1, nullptr, 10);
	return reply.size() - head_end - 4 == length;
}

// Reads every connection until it ends or the time is up.
void read_all(std::vector<client> &clients)
{
	auto deadline = std::chrono::steady_clock::now() + GIVE_UP;
	std::vector<char> buffer(READ_BYTES);
	size_t open = std::count_if(clients.begin(), clients.end(),
		[](const client &c) { return !c.ended; });
	while (open > 0 && std::chrono::steady_clock::now() < deadline) {
		std::vector<pollfd> waits;
		std::vector<client *> owners;
		for (client &c : clients)
			if (!c.ended) {
				waits.push_back({c.sock, POLLIN, 0});
				owners.push_back(&c);
			}
		if (poll(waits.data(), waits.size(), POLL_MS) < 0 && errno != EINTR)
			return;
		for (size_t i = 0; i < waits.size(); ++i) {
			if (waits[i].revents == 0)
				continue;
			ssize_t n = recv(waits[i].fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
			if (n > 0) {
				owners[i]->reply.append(buffer.data(), static_cast<size_t>(n));
			} else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
				owners[i]->ended = true;
				--open;
			}
		}
	}
}

}  // namespace

int main(int argc, char **argv)
{
	if (argc != 6) {
		std::fprintf(stderr,
			"usage: connection_crowd PORT TARGET CONNECTIONS ADDRESSES PAUSE_MS\n");
		return 2;
	}
	uint16_t port = static_cast<uint16_t>(std::atoi(argv[1]));
	std::string request = std::string("GET ") + argv[2] +
		" HTTP/1.1\r\nHost: 127.0.0.1:" + argv[1] + "\r\nConnection: close\r\n\r\n";
	size_t count = std::strtoul(argv[3], nullptr, 10);
	unsigned addresses = static_cast<unsigned>(std::atoi(argv[4]));
	std::chrono::milliseconds pause(std::atoi(argv[5]));
	if (addresses == 0 || addresses > 250) {
		std::fprintf(stderr, "connection_crowd: ADDRESSES must be 1 to 250\n");
		return 2;
	}
	raise_descriptor_limit();
	std::vector<client> clients(count);
	for (size_t i = 0; i < count; ++i)
		clients[i].sock = searchd_test::connect_from(port,
			"127.0.0." + std::to_string(FIRST_SOURCE_HOST + i % addresses));
	for (client &c : clients)
		if (c.sock < 0 || !searchd_test::send_all(c.sock, request))
			c.ended = true;
	std::this_thread::sleep_for(pause);
	read_all(clients);
	size_t whole = 0, bytes = 0;
	for (client &c : clients) {
		whole += is_whole_answer(c.reply) ? 1 : 0;
		bytes += c.reply.size();
		if (c.sock >= 0)
			close(c.sock);
	}
	std::printf("answers %zu bytes %zu\n", whole, bytes);
	return 0;
}
