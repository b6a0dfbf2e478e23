// libmicrohttpd glue: listening, the screen in front of the library, the
// per-request context that carries the raw request target, answers, and
// the access log, for the requests answered through the library and for
// those the screen answered itself.
#include "http_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "pages.h"
#include "text/text_util.h"

namespace searchd {

namespace {

const char CONTENT_TYPE_HTML[] = "text/html; charset=utf-8";
const size_t HOST_NAME_MAX_BYTES = 253;
const size_t HOST_LABEL_MAX_BYTES = 63;
const int LISTEN_BACKLOG = 1024;
const uint16_t PRIVILEGED_PORTS_END = 1024;
// Helpers for big pages, at most: with many cores a 1000-hit page is then
// read in parts of 50 to 70 hits, while the serving thread takes one.
const unsigned PAGE_HELPERS_MAX = 14;
// The connections an address may hold in all, answered ones included, for
// each it may hold waiting for its request (in the screen): answers sent to
// a client that reads them slowly are bounded too.
const unsigned CONNECTIONS_PER_SHARE = 4;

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

std::string dotted(const sockaddr_in &address)
{
	char text[INET_ADDRSTRLEN] = "?";
	inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
	return text;
}

std::string client_address(MHD_Connection *connection)
{
	const MHD_ConnectionInfo *info =
		MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
	if (info == nullptr || info->client_addr == nullptr ||
		info->client_addr->sa_family != AF_INET)
		return "?";
	return dotted(*reinterpret_cast<const sockaddr_in *>(info->client_addr));
}

int connection_socket(MHD_Connection *connection)
{
	const MHD_ConnectionInfo *info =
		MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
	return info != nullptr ? info->connect_fd : -1;
}

bool is_host_label(const std::string &label)
{
	return !label.empty() && label.size() <= HOST_LABEL_MAX_BYTES && label.front() != '-' &&
		label.back() != '-' &&
		label.find_first_not_of(
			"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-") ==
		std::string::npos;
}

// A host name or IPv4 address, optionally with ":PORT": the only Host a
// link is built from, so a client cannot slip markup or another scheme in.
bool is_plain_host(const std::string &host)
{
	size_t colon = host.find(':');
	std::string name = host.substr(0, colon);
	if (colon != std::string::npos) {
		std::string port = host.substr(colon + 1);
		if (port.empty() || port.size() > 5 ||
			port.find_first_not_of("0123456789") != std::string::npos ||
			std::stoul(port) > 65535)
			return false;
	}
	if (name.empty() || name.size() > HOST_NAME_MAX_BYTES)
		return false;
	for (size_t start = 0;;) {
		size_t dot = name.find('.', start);
		if (!is_host_label(name.substr(start, dot - start)))
			return false;
		if (dot == std::string::npos)
			return true;
		start = dot + 1;
	}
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

// The text as it may stand in a log line: controls as \xHH, and in a
// quoted field of Common Log Format also bytes past ASCII, and `"` and `\`
// behind a backslash, as its readers expect: no field ends early or forges
// another.
std::string printable(std::string_view text, bool quoted)
{
	std::string out;
	for (char c : text) {
		unsigned char byte = static_cast<unsigned char>(c);
		if (byte < 0x20 || byte == 0x7f || (byte > 0x7f && quoted)) {
			out += "\\x";
			out += "0123456789abcdef"[byte >> 4];
			out += "0123456789abcdef"[byte & 0x0f];
		} else if ((c == '"' || c == '\\') && quoted) {
			out += '\\';
			out += c;
		} else {
			out += c;
		}
	}
	return out;
}

// An answer handed to the library, kept whole until it is sent: its own
// text, and the page it shares with other answers, sent from where it is.
struct sent_answer {
	std::string body;
	std::shared_ptr<const page_parts> page;
	std::shared_ptr<const void> made_from;
};

// The pieces of the body in order: the page's first part, the answer's
// own text, the page's second part, without the empty ones.
unsigned body_pieces(const sent_answer &sent, MHD_IoVec (&pieces)[3])
{
	unsigned count = 0;
	auto add = [&](const std::string &text) {
		if (!text.empty())
			pieces[count++] = {text.data(), text.size()};
	};
	if (sent.page)
		add(sent.page->before_time);
	add(sent.body);
	if (sent.page)
		add(sent.page->after_time);
	return count;
}

void free_sent_answer(void *sent)
{
	delete static_cast<sent_answer *>(sent);
}

// What to do about a port that cannot be listened at.
std::string listen_hint(int error, const server_options &options)
{
	if (error == EACCES && options.port < PRIVILEGED_PORTS_END)
		return "; port " + std::to_string(options.port) + " needs root; use --listen " +
			options.address + ":8080";
	if (error == EADDRINUSE)
		return "; another program listens there: stop it, or pick another port (0 takes "
		       "any free one)";
	if (error == EADDRNOTAVAIL)
		return "; no interface of this machine has that address: use 127.0.0.1, or 0.0.0.0 "
		       "for all";
	return "";
}

// A listening socket at the options' address, bound here rather than by the
// library so that a failure is told once, with its cause.
int listen_socket(const server_options &options)
{
	sockaddr_in address{};
	address.sin_family = AF_INET;
	address.sin_port = htons(options.port);
	if (inet_pton(AF_INET, options.address.c_str(), &address.sin_addr) != 1)
		throw server_error(options.address + ": not an IPv4 address");
	int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
	if (sock < 0)
		throw server_error(std::string("cannot make a socket: ") + std::strerror(errno));
	int yes = 1;
	setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
	if (bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
		listen(sock, LISTEN_BACKLOG) != 0) {
		int error = errno;
		close(sock);
		throw server_error(options.address + ":" + std::to_string(options.port) +
			": cannot listen: " + std::strerror(error) + listen_hint(error, options));
	}
	return sock;
}

uint16_t bound_port(int sock)
{
	sockaddr_in address{};
	socklen_t length = sizeof address;
	getsockname(sock, reinterpret_cast<sockaddr *>(&address), &length);
	return ntohs(address.sin_port);
}

// The shard settings, with failed copies and missing shards told to `log`
// (which outlives the searchers) as warnings.
shard_settings shards_logged_to(shard_settings shards, logger &log)
{
	shards.warn = [&log](const std::string &what) { log.write(log_level::warning, what); };
	return shards;
}

// Threads that help the serving ones read big pages: a few, fewer than
// the cores.
unsigned helper_count()
{
	unsigned cores = std::thread::hardware_concurrency();
	return cores > 1 ? std::min(cores - 1, PAGE_HELPERS_MAX) : 0;
}

// The start of the links given out, from --public-url: an http or https
// URL that stands in an href as it is, without the slashes it may end in
// (each link adds its own).
std::string public_base(std::string url)
{
	if (url.empty())
		return url;
	std::string given = url;
	while (!url.empty() && url.back() == '/')
		url.pop_back();
	std::string scheme = url.substr(0, url.find("://"));
	for (char &c : scheme)
		c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
	bool web = scheme == "http" || scheme == "https";
	size_t host = scheme.size() + 3;
	if (!web || url.size() <= host || href_safe_url(url) != url)
		throw server_error("--public-url " + given +
			": not an http or https URL that can start a link (no spaces, quotes, "
			"\"<>\" or non-ASCII)");
	return url;
}

unsigned thread_count(unsigned asked)
{
	if (asked > 0)
		return asked;
	unsigned cores = std::thread::hardware_concurrency();
	return cores > 0 ? cores : 1;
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
		const char *method, const char *version, const char *, size_t *upload_size,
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
		search_index *index =
			server->has_index_ ? &server->searchers_.for_this_thread() : nullptr;
		const char *accept = MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
			MHD_HTTP_HEADER_ACCEPT);
		http_answer answer = router(index, &server->gateway_, &server->cache_)
					     .answer(method, context->target,
						     base_url(connection, server->options_),
						     accept != nullptr ? accept : "");
		// The response takes the body over, a page of a thousand hits
		// is not copied again (nor a page shared with other answers),
		// and frees what it was made from once sent.
		auto *sent = new sent_answer{std::move(answer.body), std::move(answer.page),
			std::move(answer.made_from)};
		MHD_IoVec pieces[3];
		unsigned piece_count = body_pieces(*sent, pieces);
		size_t body_bytes = 0;
		for (unsigned i = 0; i < piece_count; ++i)
			body_bytes += pieces[i].iov_len;
		MHD_Response *response =
			MHD_create_response_from_iovec(pieces, piece_count, free_sent_answer, sent);
		if (response == nullptr) {
			delete sent;
			return MHD_NO;
		}
		MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE,
			answer.content_type.empty() ? CONTENT_TYPE_HTML
						    : answer.content_type.c_str());
		MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
		if (answer.status == MHD_HTTP_METHOD_NOT_ALLOWED)
			MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
		MHD_Result queued = MHD_queue_response(connection, answer.status, response);
		MHD_destroy_response(response);
		bool head = std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
		server->log_request(client_address(connection),
			{method, version, context->target, context->started, answer.status,
				head ? 0 : body_bytes, answer.note});
		return queued;
	}

	static void on_completed(void *, MHD_Connection *, void **context_slot,
		MHD_RequestTerminationCode)
	{
		delete static_cast<request_context *>(*context_slot);
		*context_slot = nullptr;
	}

	static void on_connection(void *cls, MHD_Connection *connection, void **,
		MHD_ConnectionNotificationCode code)
	{
		auto *thread = static_cast<serving_thread *>(cls);
		const MHD_ConnectionInfo *info =
			MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
		if (info == nullptr || info->client_addr == nullptr)
			return;
		const auto &peer = *reinterpret_cast<const sockaddr_in *>(info->client_addr);
		if (code == MHD_CONNECTION_NOTIFY_STARTED) {
			thread->shares->opened(peer);
		} else {
			--thread->open;
			thread->shares->closed(peer);
		}
	}

	static void on_screen_answer(http_server &server, const screened_answer &answer)
	{
		server.log_request(dotted(answer.peer),
			{answer.head.method.c_str(), answer.head.version.c_str(),
				answer.head.target, answer.started, answer.head.status,
				answer.bytes, answer.head.reason});
	}

	static void on_library_message(void *cls, const char *format, va_list args)
	{
		auto *server = static_cast<http_server *>(cls);
		char text[512];
		std::vsnprintf(text, sizeof text, format, args);
		std::string line = text;
		while (!line.empty() && line.back() == '\n')
			line.pop_back();
		server->log_.write(log_level::warning, "http: " + line);
	}
};

http_server::http_server(const std::string &index_path, server_options options)
	: searchers_(index_path, options.search_seconds, helper_count(),
		  shards_logged_to(options.shards,
			  options.log != nullptr ? *options.log : default_log_)),
	  has_index_(!index_path.empty()), options_(std::move(options)),
	  log_(options_.log != nullptr ? *options_.log : default_log_),
	  gateway_(options_.upstreams, options_.upstream_seconds, log_, options_.upstream_cache),
	  cache_(options_.page_cache_bytes),
	  shares_(options_.max_connections_per_address, CONNECTIONS_PER_SHARE,
		  options_.max_connections)
{
	options_.threads = thread_count(options_.threads);
	options_.public_url = public_base(options_.public_url);
	int sock = listen_socket(options_);
	port_ = bound_port(sock);
	try {
		start_serving(sock);
	} catch (...) {
		stop_serving();
		close(sock);
		throw;
	}
}

void http_server::start_serving(int listen_sock)
{
	for (unsigned i = 0; i < options_.threads; ++i) {
		serving_.push_back(std::make_unique<serving_thread>());
		serving_thread &thread = *serving_.back();
		thread.shares = &shares_;
		thread.daemon = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL |
				MHD_USE_ERROR_LOG | MHD_USE_NO_LISTEN_SOCKET | MHD_USE_ITC,
			0, nullptr, nullptr, callbacks::on_request, this,
			MHD_OPTION_EXTERNAL_LOGGER, callbacks::on_library_message, this,
			MHD_OPTION_CONNECTION_LIMIT, options_.max_connections,
			MHD_OPTION_URI_LOG_CALLBACK, callbacks::on_request_line, this,
			MHD_OPTION_NOTIFY_CONNECTION, callbacks::on_connection, &thread,
			MHD_OPTION_NOTIFY_COMPLETED, callbacks::on_completed, this,
			MHD_OPTION_CONNECTION_TIMEOUT, options_.request_timeout, MHD_OPTION_END);
		if (thread.daemon == nullptr)
			throw server_error(options_.address + ":" + std::to_string(port_) +
				": libmicrohttpd cannot serve there");
	}
	screen_limits limits{std::chrono::seconds(options_.request_timeout),
		options_.max_connections};
	try {
		screen_ = std::make_unique<request_screen>(
			listen_sock, limits, shares_,
			[this](int accepted, const sockaddr_in &peer) { hand_on(accepted, peer); },
			[this](const screened_answer &answer) {
				callbacks::on_screen_answer(*this, answer);
			});
	} catch (const std::runtime_error &error) {
		throw server_error(error.what());
	}
}

// Called by the screen's thread alone.
void http_server::hand_on(int sock, const sockaddr_in &peer)
{
	size_t count = serving_.size(), idlest = next_serving_++ % count;
	for (size_t i = 1; i < count; ++i) {
		size_t candidate = (idlest + i) % count;
		if (serving_[candidate]->open < serving_[idlest]->open)
			idlest = candidate;
	}
	// Counted here, not once the thread has started it, so that a burst is
	// spread evenly. A thread's limit is the whole service's, which the
	// shares hold it to: a daemon refusing a connection it was handed can
	// hang its thread (libmicrohttpd 0.9.75).
	++serving_[idlest]->open;
	if (MHD_add_connection(serving_[idlest]->daemon, sock,
		    reinterpret_cast<const sockaddr *>(&peer), sizeof peer) != MHD_YES)
		--serving_[idlest]->open;  // the library has closed it
}

void http_server::stop_serving()
{
	screen_.reset();
	for (auto &thread : serving_)
		if (thread->daemon != nullptr)
			MHD_stop_daemon(thread->daemon);
	serving_.clear();
}

http_server::~http_server()
{
	stop_serving();
}

void http_server::log_request(const std::string &address, const request_record &record)
{
	std::string request = printable(record.method, true) + " " +
		printable(record.target, true) + " " + printable(record.version, true);
	log_.write(log_level::info,
		address + " - - [" + common_log_time(std::time(nullptr)) + "] \"" + request +
			"\" " + std::to_string(record.status) + " " +
			(record.bytes > 0 ? std::to_string(record.bytes) : std::string("-")));
	if (!log_.enabled(log_level::debug))
		return;
	char took[32];
	std::snprintf(took, sizeof took, "%.1f ms", milliseconds_since(record.started));
	log_.write(log_level::debug,
		address + " \"" + request + "\" " + std::to_string(record.status) + " " +
			printable(record.note, false) + " (" + took + ")");
}

}  // namespace searchd
