// libmicrohttpd glue: listening, the per-request context that carries the
// raw request target, answers, the request log, and the answer to requests
// that end or stall before their header is complete, which the library
// would otherwise drop without a word.
#include "http_server.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "pages.h"

namespace searchd {

namespace {

const char CONTENT_TYPE_HTML[] = "text/html; charset=utf-8";
const size_t HOST_NAME_MAX_BYTES = 255;

// One request from its first line to its end.
struct request_context {
	std::string target;
	std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
	bool answered = false;
};

double milliseconds_since(std::chrono::steady_clock::time_point start)
{
	return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
		.count();
}

std::string client_address(MHD_Connection *connection)
{
	const MHD_ConnectionInfo *info =
		MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
	char text[INET6_ADDRSTRLEN] = "?";
	if (info != nullptr && info->client_addr != nullptr &&
		info->client_addr->sa_family == AF_INET)
		inet_ntop(AF_INET,
			&reinterpret_cast<const sockaddr_in *>(info->client_addr)->sin_addr, text,
			sizeof text);
	return text;
}

int connection_socket(MHD_Connection *connection)
{
	const MHD_ConnectionInfo *info =
		MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
	return info != nullptr ? info->connect_fd : -1;
}

bool is_plain_host(const char *host)
{
	std::string text = host;
	return !text.empty() && text.size() <= HOST_NAME_MAX_BYTES &&
		text.find_first_not_of(
			"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-:[]") ==
		std::string::npos;
}

// The address the client reached us at, from its socket: the volume sends
// no Host line, and behind a port mapping only the socket knows the port.
std::string local_address(MHD_Connection *connection)
{
	sockaddr_in local{};
	socklen_t length = sizeof local;
	int sock = connection_socket(connection);
	if (sock < 0 || getsockname(sock, reinterpret_cast<sockaddr *>(&local), &length) != 0 ||
		local.sin_family != AF_INET)
		return "127.0.0.1";
	char text[INET_ADDRSTRLEN];
	inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
	unsigned port = ntohs(local.sin_port);
	return port == 80 ? std::string(text) : std::string(text) + ":" + std::to_string(port);
}

std::string base_url(MHD_Connection *connection, const server_options &options)
{
	if (!options.public_url.empty())
		return options.public_url;
	const char *host =
		MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
	return "http://" +
		(host != nullptr && is_plain_host(host) ? std::string(host)
							: local_address(connection));
}

// The target as it may stand in a log line: control bytes shown as "?".
std::string printable(const std::string &text)
{
	std::string out = text;
	for (char &c : out)
		if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
			c = '?';
	return out;
}

std::string status_line(int status)
{
	const char *reason = MHD_get_reason_phrase_for(status);
	return std::to_string(status) + " " + reason;
}

// Writes a whole answer straight to the socket, for a request the library
// has given up on: the client may still be reading.
void answer_raw(int sock, int status, const std::string &message)
{
	std::string body = error_page(status, MHD_get_reason_phrase_for(status), message);
	std::string text = "HTTP/1.1 " + status_line(status) +
		"\r\nContent-Type: " + CONTENT_TYPE_HTML +
		"\r\nContent-Length: " + std::to_string(body.size()) +
		"\r\nConnection: close\r\n\r\n" + body;
	if (sock >= 0)
		(void)send(sock, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

struct http_server::callbacks {
	static void *on_request_line(void *, const char *uri, MHD_Connection *)
	{
		auto *context = new request_context;
		context->target = uri;
		return context;
	}

	static MHD_Result on_request(void *cls, MHD_Connection *connection, const char *,
		const char *method, const char *, const char *, size_t *upload_size,
		void **context_slot)
	{
		auto *server = static_cast<http_server *>(cls);
		auto *context = static_cast<request_context *>(*context_slot);
		if (context == nullptr)
			return MHD_NO;
		if (context->answered) {  // a body after an answer already queued
			*upload_size = 0;
			return MHD_YES;
		}
		context->answered = true;
		http_answer answer = server->router_.answer(method, context->target,
			base_url(connection, server->options_));
		MHD_Response *response = MHD_create_response_from_buffer(answer.body.size(),
			answer.body.data(), MHD_RESPMEM_MUST_COPY);
		if (response == nullptr)
			return MHD_NO;
		MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, CONTENT_TYPE_HTML);
		MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
		if (answer.status == MHD_HTTP_METHOD_NOT_ALLOWED)
			MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
		MHD_Result queued = MHD_queue_response(connection, answer.status, response);
		MHD_destroy_response(response);
		server->log_request(connection, method, context->target, context->started,
			answer.status, answer.note);
		return queued;
	}

	static void on_completed(void *cls, MHD_Connection *connection, void **context_slot,
		MHD_RequestTerminationCode why)
	{
		auto *server = static_cast<http_server *>(cls);
		auto *context = static_cast<request_context *>(*context_slot);
		*context_slot = nullptr;
		if (context == nullptr)
			return;
		bool stalled = why == MHD_REQUEST_TERMINATED_TIMEOUT_REACHED;
		bool cut_short = why == MHD_REQUEST_TERMINATED_CLIENT_ABORT ||
			why == MHD_REQUEST_TERMINATED_READ_ERROR;
		if (!context->answered && (stalled || cut_short)) {
			int status = stalled ? MHD_HTTP_REQUEST_TIMEOUT : MHD_HTTP_BAD_REQUEST;
			std::string message = stalled ? "no complete request header in time"
						      : "the request ended before its header did";
			answer_raw(connection_socket(connection), status, message);
			server->log_request(connection, "?", context->target, context->started,
				status, message);
		}
		delete context;
	}

	static void on_library_message(void *cls, const char *format, va_list args)
	{
		auto *server = static_cast<http_server *>(cls);
		char text[512];
		std::vsnprintf(text, sizeof text, format, args);
		std::string line = text;
		while (!line.empty() && line.back() == '\n')
			line.pop_back();
		server->last_library_message_ = line;
		server->log("http: " + line);
	}
};

http_server::http_server(search_index &index, server_options options)
	: router_(index), options_(std::move(options))
{
	if (!options_.log)
		options_.log = [](const std::string &line) {
			std::fprintf(stderr, "%s\n", line.c_str());
		};
	sockaddr_in address{};
	address.sin_family = AF_INET;
	address.sin_port = htons(options_.port);
	if (inet_pton(AF_INET, options_.address.c_str(), &address.sin_addr) != 1)
		throw server_error(options_.address + ": not an IPv4 address");
	daemon_ =
		MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ERROR_LOG, options_.port,
			nullptr, nullptr, callbacks::on_request, this, MHD_OPTION_EXTERNAL_LOGGER,
			callbacks::on_library_message, this, MHD_OPTION_SOCK_ADDR, &address,
			MHD_OPTION_URI_LOG_CALLBACK, callbacks::on_request_line, this,
			MHD_OPTION_NOTIFY_COMPLETED, callbacks::on_completed, this,
			MHD_OPTION_CONNECTION_TIMEOUT, options_.request_timeout, MHD_OPTION_END);
	if (daemon_ == nullptr)
		throw server_error(options_.address + ":" + std::to_string(options_.port) +
			": cannot listen (" +
			(last_library_message_.empty() ? "libmicrohttpd refused"
						       : last_library_message_) +
			")");
	const MHD_DaemonInfo *info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
	port_ = info != nullptr ? info->port : options_.port;
}

http_server::~http_server()
{
	MHD_stop_daemon(daemon_);
}

void http_server::log(const std::string &line)
{
	options_.log("searchd: " + line);
}

void http_server::log_request(MHD_Connection *connection, const char *method,
	const std::string &target, std::chrono::steady_clock::time_point started, int status,
	const std::string &note)
{
	char took[32];
	std::snprintf(took, sizeof took, "%.1f ms", milliseconds_since(started));
	log(client_address(connection) + " \"" + method + " " + printable(target) + "\" " +
		std::to_string(status) + " " + printable(note) + " (" + took + ")");
}

}  // namespace searchd
