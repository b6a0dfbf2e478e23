// The peer of the service's request-rate benchmark: libmicrohttpd set up as
// the service sets it up (a pool of epoll threads, one answer per
// connection) answering every request with the bytes of one saved page, so
// the difference to the service is the cost of searching and rendering.
//
//   saved_page_server PAGE THREADS     prints the port it listens at on
//                                      127.0.0.1, serves until SIGTERM/SIGINT
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <microhttpd.h>
#include <netinet/in.h>
#include <pthread.h>
#include <string>

namespace {

MHD_Result answer(void *cls, MHD_Connection *connection, const char *, const char *, const char *,
	const char *, size_t *, void **)
{
	auto *page = static_cast<const std::string *>(cls);
	MHD_Response *response = MHD_create_response_from_buffer(page->size(),
		const_cast<char *>(page->data()), MHD_RESPMEM_PERSISTENT);
	MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/html; charset=utf-8");
	MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
	MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
	MHD_destroy_response(response);
	return queued;
}

}  // namespace

int main(int argc, char **argv)
{
	if (argc != 3) {
		std::fprintf(stderr, "usage: saved_page_server PAGE THREADS\n");
		return 2;
	}
	std::ifstream in(argv[1], std::ios::binary);
	const std::string page{std::istreambuf_iterator<char>(in), {}};
	unsigned threads = static_cast<unsigned>(std::atoi(argv[2]));
	sigset_t stop;
	sigemptyset(&stop);
	sigaddset(&stop, SIGINT);
	sigaddset(&stop, SIGTERM);
	pthread_sigmask(SIG_BLOCK, &stop, nullptr);
	sockaddr_in address{};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	MHD_Daemon *daemon = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL, 0,
		nullptr, nullptr, answer, const_cast<std::string *>(&page), MHD_OPTION_SOCK_ADDR,
		&address, MHD_OPTION_THREAD_POOL_SIZE, threads, MHD_OPTION_CONNECTION_LIMIT, 4000u,
		MHD_OPTION_CONNECTION_TIMEOUT, 10u, MHD_OPTION_END);
	if (daemon == nullptr || page.empty()) {
		std::fprintf(stderr, "saved_page_server: cannot serve %s\n", argv[1]);
		return 1;
	}
	std::printf("port %u\n", MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT)->port);
	std::fflush(stdout);
	int received = 0;
	sigwait(&stop, &received);
	MHD_stop_daemon(daemon);
	return 0;
}
