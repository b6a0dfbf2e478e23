// The control channel of a mount: a Unix socket (mode 0600) in the mounting
// user's runtime directory, named after the mount point, through which
// `sorvexfs query` has the mounting process run a query. The channel belongs to
// the mount, known by its device (mount_identity.h), not to the path: a server
// runs queries only for a client that names its device, and a client takes an
// answer only from the server of the device it sees at the mount point.
// One request a connection, NUL-ended fields: "query" (or "attributes"), the
// device and the predicate; "refresh", the device and a search folder's node
// id (in decimal); or "who", answered with the mount's kernel FUSE protocol ("7.38") as
// its one path once the kernel has told it. The client shuts its side down; the
// answer is NUL-ended fields, the server's device, then "ok", the number of
// hits dropped for want of room and one path relative to the mount point per
// hit (for "attributes", each followed by a JSON object of the hit's
// attributes), or "fail" and the reason.
#pragma once

#include <atomic>
#include <chrono>
#include <sys/types.h>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// The socket's path for a mount point (canonical, absolute); with create, the
// runtime directory is made when missing. False with a message naming the
// directory when it is missing or not private to the user.
bool control_socket_path(const std::string &mount_point, bool create, std::string *path,
	std::string *error);

struct control_answer {
	bool ok = false;
	std::string failure;
	std::vector<std::string> paths;
	long dropped = 0;  // hits of the page without a bookmark
	std::vector<std::string> attributes;  // asked for: one JSON object per path
};

typedef std::function<control_answer(const std::string &predicate, bool with_attributes)>
	control_handler;
// Refreshes the search folder of that node id: an answer without paths, or the
// reason it failed.
typedef std::function<control_answer(int64_t folder)> control_refresh_handler;
// The FUSE protocol the kernel offered the mount, "MAJOR.MINOR"; empty before.
typedef std::function<std::string()> control_protocol_source;

// Accepts and reads requests on a thread of its own, each within a bounded
// time, and answers each whole request on a thread of its own, so a slow or
// idle client delays nobody else; the handler is called from any number of
// those threads at once.
class control_server {
public:
	~control_server();
	// Binds the socket for a mount at the mount point. A socket at the path
	// whose mount is still at the mount point is an error ("already mounted at
	// PATH (pid N)"); one nobody serves, or whose mount has left the point, is
	// replaced.
	bool open(const std::string &path, const std::string &mount_point, std::string *error);
	// Serves the mount of that device, once it is mounted.
	void start(const std::string &device, control_handler handler,
		control_refresh_handler refresh = nullptr,
		control_protocol_source fuse_protocol = nullptr);
	// Ends the waits for requests, waits for the answers being made, closes and
	// removes the socket. Idempotent.
	void stop();

private:
	// A client whose request is still arriving.
	struct pending_request {
		int client;
		uid_t uid;
		std::chrono::steady_clock::time_point deadline;  // for the whole request
		std::string request;
	};
	// A whole request, answered on a thread of its own.
	struct connection {
		int client = -1;
		std::string request;
		std::atomic<bool> done{false};
		std::thread thread;
	};
	typedef std::list<pending_request>::iterator pending_position;

	void serve();
	void accept_pending();
	pending_position read_pending(pending_position it);
	pending_position refuse(pending_position it, const char *failure);
	void refuse_expired();
	int next_expiry_ms() const;
	void reap_connections(bool all);
	void answer(connection *served);
	control_answer reply_to(const std::string &request);
	// The refresh of the folder the id names, or the refusal of an id that is
	// no node id.
	control_answer refresh_by_id(const std::string &id_text);

	std::string path_;
	std::string device_;
	ino_t socket_inode_ = 0;  // the socket file this server bound
	int listener_ = -1;
	int wake_[2] = {-1, -1};
	control_handler handler_;
	control_refresh_handler refresh_;
	control_protocol_source fuse_protocol_;
	std::thread thread_;
	std::list<pending_request> pending_;
	std::list<std::unique_ptr<connection>> connections_;
};

// Sends the predicate to the mount of that device and waits for the answer
// (bounded). False with a message when the mount cannot be reached, does not
// answer, or is not the mount of that device.
// Has the mount of that device refresh the search folder of that node id.
// False with a message as for control_ask.
bool control_refresh(const std::string &path, const std::string &device, int64_t folder,
	control_answer *answer, std::string *error);
// With attributes, the answer holds each hit's attributes too.
bool control_ask(const std::string &path, const std::string &device, const std::string &predicate,
	control_answer *answer, std::string *error, bool with_attributes = false);

// The kernel's FUSE protocol as the mount at the point tells it, "7.38"; false
// when no mount of this user answers there or it cannot tell.
bool control_fuse_protocol(const std::string &mount_point, std::string *protocol);

// True, with "already mounted at PATH (pid N)", when the topmost mount at the
// mount point is a sorvexfs mount; its pid is asked of the control sockets
// named for the point in every runtime directory this user can reach.
bool control_refuse_live_mount(const std::string &mount_point, std::string *error);
