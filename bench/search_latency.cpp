// Latency of each search made by clients at once, from one long-lived process,
// so that no process start is timed on either side: through a mount, each
// search a stat of its "?WORDS" path (which runs the search and follows the
// link to its folder); over HTTP, each one GET of the results page on a fresh
// connection, read to the server's close, as the volume makes it.
//
//   search_latency mount MOUNT_POINT CLIENTS PREFIX FIRST COUNT
//   search_latency http PORT HITS CLIENTS PREFIX FIRST COUNT
//
// Searches the words PREFIX<FIRST> to PREFIX<FIRST+COUNT-1>, client c taking
// every CLIENTS-th from FIRST+c, all clients starting together; prints each
// search's milliseconds, one a line. Exits 1 when a search failed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using latency_clock = std::chrono::steady_clock;

struct plan {
	bool http = false;
	std::string mount_point;
	int port = 0;
	int hits = 0;
	int clients = 0;
	std::string prefix;
	int first = 0;
	int count = 0;
};

bool searched_by_path(const plan &p, const std::string &words)
{
	struct stat folder;
	std::string path = p.mount_point + "/?" + words;
	if (stat(path.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode))
		return true;
	std::fprintf(stderr, "search_latency: %s: %s\n", path.c_str(), std::strerror(errno));
	return false;
}

bool searched_over_http(const plan &p, const std::string &words)
{
	int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (fd < 0)
		return false;
	sockaddr_in server{};
	server.sin_family = AF_INET;
	server.sin_port = htons((uint16_t)p.port);
	server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	std::string request = "GET /search?hl=en&ie=UTF-8&oe=UTF-8&num=" + std::to_string(p.hits) +
		"&q=" + words + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
	std::string answer;
	bool sent = connect(fd, (sockaddr *)&server, sizeof(server)) == 0 &&
		send(fd, request.data(), request.size(), MSG_NOSIGNAL) == (ssize_t)request.size();
	char block[65536];
	ssize_t got = 0;
	while (sent && (got = read(fd, block, sizeof(block))) > 0)
		answer.append(block, (size_t)got);
	close(fd);
	// "HTTP/1.x 200 ...": the service answers in its own version.
	return sent && got == 0 && answer.compare(0, 7, "HTTP/1.") == 0 &&
		answer.compare(8, 5, " 200 ") == 0;
}

bool parse(int argc, char **argv, plan *p)
{
	int at = 2;
	if (argc < 2)
		return false;
	p->http = std::strcmp(argv[1], "http") == 0;
	if (!p->http && std::strcmp(argv[1], "mount") != 0)
		return false;
	if (argc != (p->http ? 8 : 7))
		return false;
	if (p->http) {
		p->port = std::atoi(argv[at++]);
		p->hits = std::atoi(argv[at++]);
	} else {
		p->mount_point = argv[at++];
	}
	p->clients = std::atoi(argv[at++]);
	p->prefix = argv[at++];
	p->first = std::atoi(argv[at++]);
	p->count = std::atoi(argv[at++]);
	return p->clients > 0 && p->count > 0;
}

}  // namespace

int main(int argc, char **argv)
{
	plan p;
	if (!parse(argc, argv, &p)) {
		std::fprintf(stderr,
			"usage: search_latency mount MOUNT_POINT CLIENTS PREFIX FIRST COUNT\n"
			"       search_latency http PORT HITS CLIENTS PREFIX FIRST COUNT\n");
		return 2;
	}
	std::vector<double> milliseconds((size_t)p.count, 0.0);
	std::atomic<int> ready{0};
	std::atomic<bool> failed{false};
	std::vector<std::thread> clients;
	for (int c = 0; c < p.clients; c++)
		clients.emplace_back([&, c] {
			ready++;
			while (ready < p.clients)
				std::this_thread::yield();
			for (int i = c; i < p.count; i += p.clients) {
				std::string words = p.prefix + std::to_string(p.first + i);
				latency_clock::time_point start = latency_clock::now();
				bool done = p.http ? searched_over_http(p, words)
						   : searched_by_path(p, words);
				milliseconds[(size_t)i] = std::chrono::duration<double, std::milli>(
					latency_clock::now() - start)
								  .count();
				if (!done)
					failed = true;
			}
		});
	for (std::thread &client : clients)
		client.join();
	for (double ms : milliseconds)
		std::printf("%.3f\n", ms);
	return failed ? 1 : 0;
}
