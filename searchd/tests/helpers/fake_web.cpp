// The fake upstream web server.
#include "fake_web.h"

#include <arpa/inet.h>
#include <cstring>
#include <microhttpd.h>
#include <netinet/in.h>
#include <stdexcept>
#include <thread>

#include "opensearch_namespace.h"
#include "text/text_util.h"

namespace searchd_test {

namespace {

// Runs a libmicrohttpd server on a loopback port and answers each request as the handler says.
// on_uri allocates a record of the request, on_request logs its target, calls the handler and
// queues a body given whole or fed by on_body, and on_completed frees the record. Connections have
// their own threads, so the shared lists and flags are used under lock_, but the handler is called
// outside it and must bear concurrent calls. The destructor wakes held bodies before it stops the
// daemon.
const auto HELD_LONGEST = std::chrono::seconds(30);

// A request as it comes: its target, and whether its head was seen whole.
struct arriving {
	std::string target;
	bool seen = false;
};

// What on_body needs once on_request has returned, with its own copy of the body. The response
// owns it and frees it through free_body.
struct held_body {
	fake_web *server;
	std::string body;
	std::chrono::milliseconds delay;
	bool never;
};

}  // namespace

struct fake_web::callbacks {
	// The target is taken here because the URL passed to on_request has its query cut off. The
	// pointer returned becomes the request's *context.
	static void *on_uri(void *, const char *uri, MHD_Connection *) { return new arriving{uri}; }

	static void on_completed(void *, MHD_Connection *, void **context,
		MHD_RequestTerminationCode)
	{
		delete static_cast<arriving *>(*context);
		*context = nullptr;
	}

	// Gives a trickling body a byte each call, or holds a silent one.
	static ssize_t on_body(void *cls, uint64_t at, char *buffer, size_t max)
	{
		auto *held = static_cast<held_body *>(cls);
		fake_web &server = *held->server;
		std::unique_lock<std::mutex> hold(server.lock_);
		auto wait = held->never ? std::chrono::milliseconds(HELD_LONGEST) : held->delay;
		// The wait releases lock_, so other connections carry on meanwhile. It gives true when the
		// server is stopping, and false when the delay has passed and the next byte is due. A
		// silent body ends in an error either way, after HELD_LONGEST at the latest.
		if (server.stop_.wait_for(hold, wait, [&] { return server.stopping_; }) ||
			held->never)
			return MHD_CONTENT_READER_END_WITH_ERROR;
		if (at >= held->body.size())
			return MHD_CONTENT_READER_END_OF_STREAM;
		if (max == 0)
			return 0;
		buffer[0] = held->body[at];
		return 1;
	}

	static void free_body(void *cls) { delete static_cast<held_body *>(cls); }

	static void on_connection(void *cls, MHD_Connection *, void **,
		MHD_ConnectionNotificationCode code)
	{
		auto &server = *static_cast<fake_web *>(cls);
		std::lock_guard<std::mutex> hold(server.lock_);
		// The callback also reports closed connections, which are not counted.
		if (code == MHD_CONNECTION_NOTIFY_STARTED)
			++server.connections_;
	}

	static MHD_Result on_request(void *cls, MHD_Connection *connection, const char *,
		const char *, const char *, const char *, size_t *, void **context)
	{
		auto &server = *static_cast<fake_web *>(cls);
		auto *request = static_cast<arriving *>(*context);
		// The library keeps a connection alive only for an answer given
		// after the first call, once it knows the request has no body.
		if (!request->seen) {
			request->seen = true;
			return MHD_YES;
		}
		const std::string &target = request->target;
		{
			// Recorded before the handler runs, so requests that get hung up on are listed too.
			// The lock is dropped first, which lets a handler call targets() without deadlock.
			std::lock_guard<std::mutex> hold(server.lock_);
			server.targets_.push_back(target);
		}
		fake_reply reply = server.handler_(target);
		if (reply.hang_up)
			return MHD_NO;  // the library closes the connection unanswered
		// A trickling body declares its real size, a silent one an unknown size. A whole body must
		// be copied, because `reply` is gone before the library has finished sending.
		MHD_Response *response;
		if (reply.never || reply.byte_delay.count() > 0)
			response = MHD_create_response_from_callback(reply.never
					? MHD_SIZE_UNKNOWN
					: reply.body.size(),
				1, on_body,
				new held_body{&server, reply.body, reply.byte_delay, reply.never},
				free_body);
		else
			response = MHD_create_response_from_buffer(reply.body.size(),
				reply.body.data(), MHD_RESPMEM_MUST_COPY);
		MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE,
			reply.content_type.c_str());
		for (const auto &[name, value] : reply.headers)
			MHD_add_response_header(response, name.c_str(), value.c_str());
		MHD_Result queued = MHD_queue_response(connection, reply.status, response);
		// Gives up only this function's reference; a queued response stays alive until it has been
		// sent.
		MHD_destroy_response(response);
		return queued;
	}
};

fake_web::fake_web(fake_handler handler) : handler_(std::move(handler))
{
	sockaddr_in loopback{};
	loopback.sin_family = AF_INET;
	loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	// A thread for each connection means that a waiting on_body blocks only its own client. The
	// address given has port 0, so the system picks a free port, which is asked for below.
	daemon_ = MHD_start_daemon(MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD,
		0, nullptr, nullptr, callbacks::on_request, this, MHD_OPTION_URI_LOG_CALLBACK,
		callbacks::on_uri, this, MHD_OPTION_NOTIFY_COMPLETED, callbacks::on_completed, this,
		MHD_OPTION_NOTIFY_CONNECTION, callbacks::on_connection, this, MHD_OPTION_SOCK_ADDR,
		&loopback, MHD_OPTION_END);
	if (daemon_ == nullptr)
		throw std::runtime_error("the fake web server cannot start");
	port_ = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT)->port;
}

fake_web::~fake_web()
{
	{
		std::lock_guard<std::mutex> hold(lock_);
		stopping_ = true;
	}
	// Must come before the daemon is stopped, which waits for the connection threads: a silent
	// answer could otherwise hold it up for 30 seconds.
	stop_.notify_all();
	MHD_stop_daemon(daemon_);
}

std::vector<std::string> fake_web::targets() const
{
	std::lock_guard<std::mutex> hold(lock_);
	return targets_;
}

size_t fake_web::connections() const
{
	std::lock_guard<std::mutex> hold(lock_);
	return connections_;
}

std::string rss_of(const std::vector<std::vector<std::string>> &items,
	const std::string &extra_channel_elements)
{
	std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\" "
			  "xmlns:opensearch=\"" OPENSEARCH_NAMESPACE "\"><channel>"
			  "<title>fake</title>" +
		extra_channel_elements;
	// An item with fewer than two strings makes at() throw std::out_of_range. Item strings are
	// escaped here, while the extra channel elements go in as raw XML.
	for (const std::vector<std::string> &item : items) {
		out += "<item><title>" + html_escape(item.at(0)) + "</title><link>" +
			html_escape(item.at(1)) + "</link>";
		if (item.size() > 2)
			out += "<description>" + html_escape(item[2]) + "</description>";
		out += "</item>\n";
	}
	return out + "</channel></rss>\n";
}

}  // namespace searchd_test
