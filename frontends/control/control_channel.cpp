// The mount's control socket: its place, the serving threads and the client.
// Only the accepting thread touches listener_, pending_ and connections_
// between start and stop. It reads every request itself, polling all that are
// still arriving, so an idle or slow client holds a descriptor, no thread, and
// only until its time to send is up; a thread is started for a whole request
// only. stop wakes the accepting thread through wake_ and joins every answer
// before closing anything.
#include "frontends/control/control_channel.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "frontends/control/mount_identity.h"
#include "frontends/control/runtime_directory.h"

namespace {

const char answer_ok[] = "ok";
const char answer_fail[] = "fail";
const char request_query[] = "query";
const char request_attributes[] = "attributes";
const char request_refresh[] = "refresh";
const char request_who[] = "who";
// A predicate is a line of text; anything longer is no request of ours.
const size_t request_max = 64 * 1024;
// The whole request must arrive within this, however it is paced.
const int request_timeout_seconds = 5;
// Requests still arriving from one user; a new connection past it ends that
// user's oldest, so a flood of idle connections never shuts the next asker out.
const size_t pending_per_user_max = 16;
// Requests answered at once; one more is refused rather than queued.
const size_t connections_max = 64;
const char too_busy[] = "the mount is answering too many requests at once; try again";
const char request_unread[] = "the request could not be read";
const char no_folder_id[] = "the request names no folder by its node id";
// The mount answers who it is at once. A query's answer has no limit here: the
// mount bounds each search by its deadline and fails those waiting when it
// stops, and a mount that dies closes the socket; only the mount knows how long
// its searches, and those queued before them, may take.
const int who_answer_seconds = request_timeout_seconds;
const int query_answer_seconds = 0;  // SO_RCVTIMEO's "no limit"

bool socket_address(const std::string &path, sockaddr_un *address, std::string *error)
{
	std::memset(address, 0, sizeof(*address));
	address->sun_family = AF_UNIX;
	if (path.size() >= sizeof(address->sun_path)) {
		*error = "the runtime directory's path is too long for the mount's control "
			 "socket (" +
			std::to_string(sizeof(address->sun_path) - 1) +
			" bytes at most); set XDG_RUNTIME_DIR to a shorter directory";
		return false;
	}
	std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
	return true;
}

int connect_to(const std::string &path, std::string *error)
{
	sockaddr_un address;
	if (!socket_address(path, &address, error))
		return -1;
	int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (fd < 0) {
		*error = std::string("cannot make a socket: ") + std::strerror(errno);
		return -1;
	}
	if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
		// The socket's path is the mount's own business: a user hears what it means.
		bool nobody = errno == ENOENT || errno == ECONNREFUSED;
		*error = nobody ? "no mount is there" : std::strerror(errno);
		close(fd);
		return -1;
	}
	return fd;
}

void set_timeouts(int fd, int receive_seconds, int send_seconds)
{
	timeval receive = {receive_seconds, 0}, send = {send_seconds, 0};
	setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof(receive));
	setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof(send));
}

// Reads until the peer shuts its side; false on error, timeout or too much.
bool read_all(int fd, size_t limit, std::string *data)
{
	char buffer[4096];
	for (;;) {
		ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
		if (got == 0)
			return true;
		if (got < 0 && errno == EINTR)
			continue;
		if (got < 0 || data->size() + (size_t)got > limit)
			return false;
		data->append(buffer, (size_t)got);
	}
}

bool send_all(int fd, const std::string &data)
{
	size_t sent = 0;
	while (sent < data.size()) {
		ssize_t done = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
		if (done < 0 && errno == EINTR)
			continue;
		if (done <= 0)
			return false;
		sent += (size_t)done;
	}
	return true;
}

void add_field(std::string *message, const std::string &field)
{
	message->append(field);
	message->push_back('\0');
}

// NUL-ended fields; false when the message does not end with one.
bool split_fields(const std::string &message, std::vector<std::string> *fields)
{
	size_t start = 0;
	for (size_t end; (end = message.find('\0', start)) != std::string::npos; start = end + 1)
		fields->push_back(message.substr(start, end - start));
	return start == message.size();
}

std::string encode(const std::string &device, const control_answer &answer)
{
	std::string message;
	add_field(&message, device);
	add_field(&message, answer.ok ? answer_ok : answer_fail);
	add_field(&message, answer.ok ? std::to_string(answer.dropped) : answer.failure);
	for (size_t n = 0; n < answer.paths.size(); n++) {
		add_field(&message, answer.paths[n]);
		if (n < answer.attributes.size())
			add_field(&message, answer.attributes[n]);
	}
	return message;
}

bool decode(const std::string &message, std::string *device, control_answer *answer,
	bool with_attributes = false)
{
	std::vector<std::string> fields;
	if (!split_fields(message, &fields) || fields.size() < 3)
		return false;
	*device = fields[0];
	answer->ok = fields[1] == answer_ok;
	if (!answer->ok && (fields[1] != answer_fail || fields.size() != 3))
		return false;
	if (!answer->ok) {
		answer->failure = fields[2];
		return true;
	}
	char *end = nullptr;
	answer->dropped = std::strtol(fields[2].c_str(), &end, 10);
	for (size_t n = 3; n < fields.size(); n++) {
		if (with_attributes && (n - 3) % 2 == 1)
			answer->attributes.push_back(fields[n]);
		else
			answer->paths.push_back(fields[n]);
	}
	return !fields[2].empty() && *end == '\0' && answer->dropped >= 0 &&
		(!with_attributes || answer->attributes.size() == answer->paths.size());
}

// Sends the request and reads the whole answer, waiting at most answer_seconds
// for each read of it (0: no limit). The pid of the process that answered goes
// to *pid when given.
bool exchange(const std::string &path, const std::string &request, int answer_seconds,
	std::string *message, pid_t *pid, std::string *error)
{
	int fd = connect_to(path, error);
	if (fd < 0)
		return false;
	set_timeouts(fd, answer_seconds, request_timeout_seconds);
	ucred peer = {};
	socklen_t peer_size = sizeof(peer);
	if (pid != nullptr && getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) == 0)
		*pid = peer.pid;
	bool done = send_all(fd, request) && shutdown(fd, SHUT_WR) == 0 &&
		read_all(fd, SIZE_MAX, message);
	int failure = errno;
	close(fd);
	if (!done)
		*error = std::string("the mount did not answer: ") + std::strerror(failure);
	return done;
}

// The device and pid of the mount that serves the socket, and its kernel's FUSE
// protocol when asked; false when nobody answers.
bool ask_who(const std::string &path, std::string *device, pid_t *pid,
	std::string *fuse_protocol = nullptr)
{
	std::string request, message, error;
	add_field(&request, request_who);
	control_answer answer;
	if (!exchange(path, request, who_answer_seconds, &message, pid, &error) ||
		!decode(message, device, &answer))
		return false;
	if (fuse_protocol != nullptr)
		*fuse_protocol = answer.paths.empty() ? "" : answer.paths[0];
	return true;
}

// Every bound socket of the machine named for the mount point, whichever
// runtime directory it is in.
std::vector<std::string> sockets_named_for(const std::string &mount_point)
{
	std::string name = mount_runtime_path("", mount_point, ".sock");
	std::vector<std::string> paths;
	std::ifstream in("/proc/net/unix");
	for (std::string line; std::getline(in, line);) {
		size_t slash = line.find('/');
		if (slash == std::string::npos)
			continue;
		std::string path = line.substr(slash);
		if (path.size() > name.size() &&
			path.compare(path.size() - name.size(), name.size(), name) == 0)
			paths.push_back(path);
	}
	return paths;
}

std::string already_mounted(const std::string &mount_point, pid_t pid)
{
	std::string text = "already mounted at " + mount_point;
	return pid > 0 ? text + " (pid " + std::to_string(pid) + ")" : text;
}

}  // namespace

bool control_socket_path(const std::string &mount_point, bool create, std::string *path,
	std::string *error)
{
	std::string dir;
	if (!runtime_directory(create, &dir, error))
		return false;
	*path = mount_runtime_path(dir, mount_point, ".sock");
	return true;
}

control_server::~control_server()
{
	stop();
}

bool control_server::open(const std::string &path, const std::string &mount_point,
	std::string *error)
{
	sockaddr_un address;
	if (!socket_address(path, &address, error))
		return false;
	std::string live_device;
	pid_t live_pid = 0;
	if (ask_who(path, &live_device, &live_pid) && device_mounted_at(mount_point, live_device)) {
		*error = already_mounted(mount_point, live_pid);
		return false;
	}
	// A socket nobody serves, or one whose mount has left the point: a
	// lazily unmounted mount whose process still lives.
	unlink(path.c_str());
	listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	mode_t old_mask = umask(0177);
	struct stat bound_socket;
	bool bound = listener_ >= 0 &&
		bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0 &&
		chmod(path.c_str(), 0600) == 0 && listen(listener_, 8) == 0 &&
		pipe2(wake_, O_CLOEXEC) == 0 && stat(path.c_str(), &bound_socket) == 0;
	int failure = errno;
	umask(old_mask);
	if (!bound) {
		*error = std::string("cannot make the mount's control socket in the runtime "
				     "directory: ") +
			std::strerror(failure) +
			"; check that the runtime directory is yours and " +
			"writable, or set XDG_RUNTIME_DIR to another";
		stop();
		unlink(path.c_str());
		return false;
	}
	path_ = path;
	socket_inode_ = bound_socket.st_ino;
	return true;
}

void control_server::start(const std::string &device, control_handler handler,
	control_refresh_handler refresh, control_protocol_source fuse_protocol)
{
	device_ = device;
	handler_ = std::move(handler);
	refresh_ = std::move(refresh);
	fuse_protocol_ = std::move(fuse_protocol);
	thread_ = std::thread(&control_server::serve, this);
}

void control_server::stop()
{
	if (thread_.joinable()) {
		char wake = 1;
		ssize_t written = write(wake_[1], &wake, 1);
		(void)written;
		thread_.join();
	}
	reap_connections(true);
	for (const pending_request &waiting : pending_)
		close(waiting.client);
	pending_.clear();
	for (int *fd : {&listener_, &wake_[0], &wake_[1]}) {
		if (*fd >= 0)
			close(*fd);
		*fd = -1;
	}
	// A later mount at the same point may have replaced the socket: leave its own.
	struct stat st;
	if (!path_.empty() && stat(path_.c_str(), &st) == 0 && st.st_ino == socket_inode_)
		unlink(path_.c_str());
	path_.clear();
}

void control_server::serve()
{
	for (;;) {
		std::vector<pollfd> fds = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
		for (const pending_request &waiting : pending_)
			fds.push_back({waiting.client, POLLIN, 0});
		if (poll(fds.data(), fds.size(), next_expiry_ms()) < 0) {
			if (errno == EINTR)
				continue;
			return;
		}
		if (fds[1].revents != 0)
			return;
		size_t at = 2;
		for (auto it = pending_.begin(); it != pending_.end(); at++)
			it = fds[at].revents != 0 ? read_pending(it) : std::next(it);
		refuse_expired();
		if (fds[0].revents != 0)
			accept_pending();
	}
}

void control_server::accept_pending()
{
	int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
	if (client < 0)
		return;
	ucred peer = {};
	socklen_t peer_size = sizeof(peer);
	getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size);
	auto oldest = pending_.end();
	size_t waiting = 0;
	for (auto it = pending_.begin(); it != pending_.end(); ++it)
		if (it->uid == peer.uid && waiting++ == 0)
			oldest = it;
	if (waiting >= pending_per_user_max)
		refuse(oldest, too_busy);
	auto deadline =
		std::chrono::steady_clock::now() + std::chrono::seconds(request_timeout_seconds);
	pending_.push_back(pending_request{client, peer.uid, deadline, std::string()});
}

// Takes what the client sent; a whole request goes to a thread of its own.
control_server::pending_position control_server::read_pending(pending_position it)
{
	char buffer[4096];
	ssize_t got;
	while ((got = recv(it->client, buffer, sizeof(buffer), 0)) > 0) {
		if (it->request.size() + (size_t)got > request_max)
			return refuse(it, request_unread);
		it->request.append(buffer, (size_t)got);
	}
	if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
		return std::next(it);
	if (got < 0)
		return refuse(it, request_unread);
	reap_connections(false);
	if (connections_.size() >= connections_max)
		return refuse(it, too_busy);
	connections_.push_back(std::make_unique<connection>());
	connection *served = connections_.back().get();
	served->client = it->client;
	served->request = std::move(it->request);
	served->thread = std::thread(&control_server::answer, this, served);
	return pending_.erase(it);
}

// Answers with the failure without waiting for the client, and lets it go.
control_server::pending_position control_server::refuse(pending_position it, const char *failure)
{
	control_answer refused;
	refused.failure = failure;
	std::string message = encode(device_, refused);
	ssize_t sent =
		send(it->client, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
	(void)sent;
	close(it->client);
	return pending_.erase(it);
}

void control_server::refuse_expired()
{
	auto now = std::chrono::steady_clock::now();
	for (auto it = pending_.begin(); it != pending_.end();)
		it = it->deadline <= now ? refuse(it, request_unread) : std::next(it);
}

// How long the poll may wait: until the first request's time is up.
int control_server::next_expiry_ms() const
{
	if (pending_.empty())
		return -1;
	auto first = std::min_element(pending_.begin(), pending_.end(),
		[](const pending_request &a, const pending_request &b) {
			return a.deadline < b.deadline;
		});
	auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
		first->deadline - std::chrono::steady_clock::now());
	return (int)std::max<int64_t>(left.count() + 1, 0);
}

// Joins the connections that are done, or with all every one.
void control_server::reap_connections(bool all)
{
	for (auto it = connections_.begin(); it != connections_.end();) {
		if (!all && !(*it)->done) {
			++it;
			continue;
		}
		(*it)->thread.join();
		it = connections_.erase(it);
	}
}

namespace {

// A node id as a client sends it: decimal digits alone, naming a number the
// volume may hand out (above 0).
bool node_id_of(const std::string &text, int64_t *id)
{
	if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
		return false;
	errno = 0;
	long long value = std::strtoll(text.c_str(), nullptr, 10);
	if (errno == ERANGE || value <= 0)
		return false;
	*id = value;
	return true;
}

}  // namespace

control_answer control_server::refresh_by_id(const std::string &id_text)
{
	int64_t folder = 0;
	if (node_id_of(id_text, &folder))
		return refresh_(folder);
	control_answer refused;
	refused.failure = no_folder_id;
	return refused;
}

// Runs a query only for a client that means this mount.
control_answer control_server::reply_to(const std::string &request)
{
	std::vector<std::string> fields;
	control_answer reply;
	if (!split_fields(request, &fields) || fields.empty())
		reply.failure = request_unread;
	else if (fields[0] == request_who && fields.size() == 1) {
		reply.ok = true;
		std::string protocol = fuse_protocol_ ? fuse_protocol_() : "";
		if (!protocol.empty())
			reply.paths.push_back(protocol);
	} else if ((fields[0] != request_query && fields[0] != request_attributes &&
			   (fields[0] != request_refresh || refresh_ == nullptr)) ||
		fields.size() != 3)
		reply.failure = request_unread;
	else if (fields[1] != device_)
		reply.failure = "this control socket serves the mount of device " + device_;
	else if (fields[0] == request_refresh)
		reply = refresh_by_id(fields[2]);
	else
		reply = handler_(fields[2], fields[0] == request_attributes);
	return reply;
}

void control_server::answer(connection *served)
{
	int flags = fcntl(served->client, F_GETFL);
	fcntl(served->client, F_SETFL, flags & ~O_NONBLOCK);
	set_timeouts(served->client, request_timeout_seconds, request_timeout_seconds);
	send_all(served->client, encode(device_, reply_to(served->request)));
	close(served->client);
	served->done = true;
}

namespace {

// Sends one request of that kind and text to the mount of that device and
// reads its answer.
bool ask(const std::string &path, const std::string &device, const char *kind,
	const std::string &text, bool with_attributes, control_answer *answer, std::string *error)
{
	std::string request, message, served_device;
	add_field(&request, kind);
	add_field(&request, device);
	add_field(&request, text);
	if (!exchange(path, request, query_answer_seconds, &message, nullptr, error))
		return false;
	if (!decode(message, &served_device, answer, with_attributes)) {
		*error = "the mount's answer is garbled";
		return false;
	}
	if (served_device != device) {
		*error =
			"the sorvexfs mount that answers was unmounted from it (another file system stands there now)";
		return false;
	}
	return true;
}

}  // namespace

bool control_ask(const std::string &path, const std::string &device, const std::string &predicate,
	control_answer *answer, std::string *error, bool with_attributes)
{
	return ask(path, device, with_attributes ? request_attributes : request_query, predicate,
		with_attributes, answer, error);
}

bool control_refresh(const std::string &path, const std::string &device, int64_t folder,
	control_answer *answer, std::string *error)
{
	return ask(path, device, request_refresh, std::to_string(folder), false, answer, error);
}

bool control_refuse_live_mount(const std::string &mount_point, std::string *error)
{
	std::string device;
	if (!sorvexfs_mount_device(mount_point, &device))
		return false;
	pid_t pid = 0;
	for (const std::string &path : sockets_named_for(mount_point)) {
		std::string served_device;
		pid_t served_pid = 0;
		if (ask_who(path, &served_device, &served_pid) && served_device == device)
			pid = served_pid;
	}
	*error = already_mounted(mount_point, pid);
	return true;
}

bool control_fuse_protocol(const std::string &mount_point, std::string *protocol)
{
	std::string path, error, device;
	pid_t pid = 0;
	return control_socket_path(mount_point, false, &path, &error) &&
		ask_who(path, &device, &pid, protocol) && !protocol->empty();
}
