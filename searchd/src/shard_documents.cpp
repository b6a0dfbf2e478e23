// The document channel: connecting (a socket, or a program on a socket
// pair, as Xapian does), the requests, and reading the answers.
#include "shard_documents.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "document_reader.h"
#include "input_bounds.h"

// Keeps one non-blocking stream to a shard server and sends a batch of requests on it before
// reading the answers. open() connects, gives the socket to the channel and judges the server's
// greeting; after that ask_reopen() pairs with reopened(), and ask() with answers(). The
// protocol's replies carry no request number here, so they must be read in the order the requests
// went out; `asked_` carries the count from ask() to answers(). Incoming bytes pass from fill()
// through `in_` to next_byte(), next_length() and next_message().
extern char **environ;

namespace searchd {

namespace {

// The parts of the remote protocol this channel speaks.
const unsigned char PROTOCOL_MAJOR = 39;
const unsigned char MSG_DOCUMENT = 2;
const unsigned char MSG_REOPEN = 12;
const unsigned char REPLY_UPDATE = 0;
const unsigned char REPLY_EXCEPTION = 1;
const unsigned char REPLY_DONE = 2;
const unsigned char REPLY_DOCDATA = 5;
const unsigned char REPLY_VALUE = 16;
// A length below this is one byte; from it on, the byte 255 and the rest
// in groups of 7 bits, lowest first, the last one marked by its top bit.
const size_t SHORT_LENGTH_END = 255;
const size_t READ_BYTES = 65536;
// The longest message taken from a shard: a document's record, its text
// of at most DOCUMENT_BYTES_MAX with its URL and title. A longer one is
// no answer of a shard server, and is refused before anything is read for it.
const size_t MESSAGE_BYTES_MAX = 2 * DOCUMENT_BYTES_MAX;

// Appends `length` in the protocol's form. 400 leaves 145 after the 255 is taken off: its low 7
// bits, 17, go first, then the remaining 1 with the top bit set, giving the bytes 255, 17, 129.
void append_length(std::string &out, size_t length)
{
	if (length < SHORT_LENGTH_END) {
		out += static_cast<char>(length);
		return;
	}
	out += static_cast<char>(SHORT_LENGTH_END);
	length -= SHORT_LENGTH_END;
	for (;;) {
		unsigned char group = length & 0x7f;
		length >>= 7;
		// Tested after the shift, so that a remainder of 0 still writes one group: 255 itself
		// becomes 255, 128.
		if (length == 0) {
			out += static_cast<char>(group | 0x80);
			return;
		}
		out += static_cast<char>(group);
	}
}

// An `error` of 0 means that no errno belongs to the failure.
[[noreturn]] void fail(const std::string &what, const std::string &context, int error = 0)
{
	throw Xapian::NetworkError(what, context, error);
}

// A connected TCP socket to the endpoint, within the timeout.
int connect_tcp(const shard_endpoint &endpoint, int timeout_ms, const std::string &context)
{
	addrinfo hints{};
	hints.ai_family = AF_UNSPEC;
	hints.ai_socktype = SOCK_STREAM;
	addrinfo *found = nullptr;
	if (getaddrinfo(endpoint.where.c_str(), std::to_string(endpoint.port).c_str(), &hints,
		    &found) != 0)
		fail("Couldn't resolve host " + endpoint.where, context);
	// Non-blocking from the start, so that connect() returns at once with EINPROGRESS and poll()
	// below can bound the wait.
	int sock = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
	int error = sock < 0 ? errno : 0;
	if (sock >= 0 && connect(sock, found->ai_addr, found->ai_addrlen) != 0) {
		error = errno;
		if (error == EINPROGRESS) {
			pollfd wait = {sock, POLLOUT, 0};
			int ready = poll(&wait, 1, timeout_ms);
			// A writable socket says only that the attempt has ended. SO_ERROR tells how, and
			// overwrites EINPROGRESS in `error` with 0 on success.
			socklen_t size = sizeof error;
			if (ready <= 0)
				error = ready == 0 ? ETIMEDOUT : errno;
			else if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
				error = errno;
		}
	}
	freeaddrinfo(found);
	// The outcome is held in `error`, not errno, which the cleanup calls may change.
	if (error != 0) {
		if (sock >= 0)
			close(sock);
		if (error == ETIMEDOUT)
			throw Xapian::NetworkTimeoutError("Timed out connecting", context, error);
		fail("Couldn't connect", context, error);
	}
	// Sends small requests at once instead of holding them back to be joined with later ones.
	int on = 1;
	setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
	return sock;
}

// The endpoint's program, started on one end of a socket pair as its
// standard input and output (standard error to /dev/null); our end in `sock`.
pid_t start_program(const shard_endpoint &endpoint, int &sock, const std::string &context)
{
	int ends[2];
	if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
		fail("Couldn't make a socket pair", context, errno);
	std::vector<std::string> words = {endpoint.where};
	for (size_t start = 0; start < endpoint.args.size();) {
		// The end of the text closes the last word as a space would. Runs of spaces add no empty
		// word: "a  b" gives "a" and "b".
		size_t space = std::min(endpoint.args.find(' ', start), endpoint.args.size());
		if (space > start)
			words.push_back(endpoint.args.substr(start, space - start));
		start = space + 1;
	}
	// These pointers lead into the strings of `words`, which must stay unchanged until the program
	// is started.
	std::vector<char *> argv;
	for (std::string &word : words)
		argv.push_back(word.data());
	argv.push_back(nullptr);
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	// The copies made as 0 and 1 stay open in the program, while both original ends close on exec.
	posix_spawn_file_actions_adddup2(&actions, ends[1], 0);
	posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
	posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
	pid_t child = 0;
	int error = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
	posix_spawn_file_actions_destroy(&actions);
	// With our copy of the program's end closed, its exit reaches us as an end of file.
	close(ends[1]);
	if (error != 0) {
		close(ends[0]);
		fail("Couldn't run " + endpoint.where, context, error);
	}
	// Set on our end alone: the program expects ordinary blocking input and output.
	fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
	sock = ends[0];
	return child;
}

}  // namespace

shard_documents::shard_documents(int sock, pid_t child, std::string context, double timeout)
	: sock_(sock), child_(child), context_(std::move(context)),
	  timeout_ms_(static_cast<int>(timeout * 1000))
{
}

shard_documents::~shard_documents()
{
	// Closed before the wait, so that the program sees its input end and can exit; waitpid() then
	// collects it.
	close(sock_);
	if (child_ > 0)
		waitpid(child_, nullptr, 0);
}

std::unique_ptr<shard_documents> shard_documents::open(const shard_endpoint &endpoint,
	double timeout)
{
	std::string context = endpoint.error_context();
	int timeout_ms = static_cast<int>(timeout * 1000);
	int sock = -1;
	pid_t child = 0;
	if (endpoint.how == shard_endpoint::transport::tcp)
		sock = connect_tcp(endpoint, timeout_ms, context);
	else
		child = start_program(endpoint, sock, context);
	// From here the channel owns the socket and the process, so each throw or null return below
	// also closes the one and waits for the other.
	std::unique_ptr<shard_documents> channel(
		new shard_documents(sock, child, context, timeout));
	std::string greeting;
	unsigned char type = channel->next_message(greeting);
	if (type == REPLY_EXCEPTION)
		throw Xapian::DatabaseOpeningError("the shard server cannot open its index",
			context);
	// The server speaks first, and its greeting's payload starts with the major version.
	if (type != REPLY_UPDATE || greeting.empty() ||
		static_cast<unsigned char>(greeting[0]) != PROTOCOL_MAJOR)
		return nullptr;
	return channel;
}

// The limit holds for one wait, not for a whole answer; a signal starts the wait over.
void shard_documents::wait_for(short events)
{
	pollfd wait = {sock_, events, 0};
	int ready;
	do
		ready = poll(&wait, 1, timeout_ms_);
	while (ready < 0 && errno == EINTR);
	if (ready == 0)
		throw Xapian::NetworkTimeoutError("Timeout expired while waiting", context_);
	if (ready < 0)
		fail("Couldn't wait for the shard", context_, errno);
}

void shard_documents::ask_reopen()
{
	// The added NUL is the message's length, 0: a reopen has no payload.
	send_all(std::string(1, static_cast<char>(MSG_REOPEN)) + '\0');
}

// When a reopen was asked before documents, this must run before answers(): an update would be an
// unexpected message there, and a "done" would pass for the end of the first document.
void shard_documents::reopened()
{
	std::string payload;
	unsigned char type = next_message(payload);
	if (type != REPLY_UPDATE && type != REPLY_DONE)
		fail("Unexpected answer to a reopen from the shard", context_);
}

void shard_documents::ask(const std::vector<Xapian::docid> &ids)
{
	std::string requests;
	for (Xapian::docid id : ids) {
		std::string number;
		// The number uses the same coding as lengths, and the size of that coding goes before it:
		// document 7 is sent as 2, 1, 7 and document 300 as 2, 2, 255, 173.
		append_length(number, id);
		requests += static_cast<char>(MSG_DOCUMENT);
		append_length(requests, number.size());
		requests += number;
	}
	send_all(requests);
	// Added up rather than set, so several calls may come before one answers().
	asked_ += ids.size();
}

// Goes on until the socket has taken all bytes, as one send() may take only part of them.
// MSG_NOSIGNAL turns a closed connection into an error instead of a signal that would end the
// process.
void shard_documents::send_all(const std::string &requests)
{
	for (size_t sent = 0; sent < requests.size();) {
		ssize_t wrote =
			send(sock_, requests.data() + sent, requests.size() - sent, MSG_NOSIGNAL);
		if (wrote > 0)
			sent += static_cast<size_t>(wrote);
		else if (wrote < 0 && (errno == EAGAIN || errno == EINTR))
			wait_for(POLLOUT);
		else
			fail("Couldn't write to the shard", context_, errno);
	}
}

// Makes at least `bytes` untaken bytes available from `at_` on. A read may bring in more, which
// stays in `in_` for later messages.
void shard_documents::fill(size_t bytes)
{
	// Emptied only when everything in it is taken, so no byte of a following message is lost.
	if (at_ > 0 && at_ == in_.size()) {
		in_.clear();
		at_ = 0;
	}
	while (in_.size() - at_ < bytes) {
		char buffer[READ_BYTES];
		ssize_t got = read(sock_, buffer, sizeof buffer);
		if (got > 0)
			in_.append(buffer, static_cast<size_t>(got));
		else if (got == 0)
			fail("Received EOF", context_);
		else if (errno == EAGAIN || errno == EINTR)
			wait_for(POLLIN);
		else
			fail("Couldn't read from the shard", context_, errno);
	}
}

unsigned char shard_documents::next_byte()
{
	fill(1);
	return static_cast<unsigned char>(in_[at_++]);
}

// Reverses append_length(): after 255, the bytes 17 and 129 give 17 + (1 << 7) = 145, and 255 more
// make 400.
size_t shard_documents::next_length()
{
	size_t length = next_byte();
	if (length != SHORT_LENGTH_END)
		return length;
	length = 0;
	for (unsigned shift = 0;; shift += 7) {
		unsigned char group = next_byte();
		// With a 64-bit size_t the last group taken is at shift 56; one at 63 would lose bits.
		if (shift > 8 * sizeof(size_t) - 7)
			fail("Bad message length from the shard", context_);
		length |= static_cast<size_t>(group & 0x7f) << shift;
		if (group & 0x80)
			return length + SHORT_LENGTH_END;
	}
}

unsigned char shard_documents::next_message(std::string &payload)
{
	unsigned char type = next_byte();
	size_t length = next_length();
	if (length > MESSAGE_BYTES_MAX)
		fail("A message from the shard of " + bound_text(MESSAGE_BYTES_MAX), context_);
	fill(length);
	payload.assign(in_, at_, length);
	at_ += length;
	return type;
}

std::vector<std::string> shard_documents::answers()
{
	std::vector<std::string> documents(asked_);
	bool missing = false;
	std::string payload;
	for (size_t i = 0; i < documents.size(); ++i) {
		// One document's answer is several messages, ended by "done" or by an exception.
		for (bool done = false; !done;) {
			switch (next_message(payload)) {
			case REPLY_DOCDATA: documents[i] = std::move(payload); break;
			case REPLY_VALUE: break;
			case REPLY_DONE: done = true; break;
			// The exception ends this document's answer only; reading goes on, so that the next
			// request does not meet leftover answers.
			case REPLY_EXCEPTION: missing = done = true; break;
			default: fail("Unexpected message from the shard", context_);
			}
		}
	}
	// Cleared before the throw, so the channel can be used again after a missing document.
	asked_ = 0;
	if (missing)
		throw Xapian::DocNotFoundError("a document of the page is gone from the shard",
			context_);
	return documents;
}

}  // namespace searchd
