// Many documents of one remote shard read in one round trip. Xapian 1.4's
// remote backend reads one document a round trip, so a page of a thousand
// hits took a thousand; this channel, a connection of its own to the same
// shard server (xapian-tcpsrv, or the program xapian-progsrv runs as),
// speaks just enough of that server's protocol (major version 39) to send
// the requests of a whole page at once and read the answers after. With a
// server of another version it is not made, and documents are read
// through Xapian one by one as before.
#pragma once

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>
#include <xapian.h>

#include "shard_stub.h"

namespace searchd {

class shard_documents {
public:
	// A channel to `endpoint` (tcp or program), each wait on it at most
	// `timeout` seconds; null when the server speaks another version.
	// Throws Xapian::NetworkError (context the endpoint's) when it cannot
	// be reached, Xapian::DatabaseOpeningError when it has no index.
	static std::unique_ptr<shard_documents> open(const shard_endpoint &endpoint,
		double timeout);
	~shard_documents();
	shard_documents(const shard_documents &) = delete;
	shard_documents &operator=(const shard_documents &) = delete;

	// Has the server look for a newer revision of its index, as the
	// search's own connection to it does once a second; reopened() reads
	// its answer.
	void ask_reopen();
	void reopened();
	// Sends a request for each of `ids`, the shard's own numbers.
	void ask(const std::vector<Xapian::docid> &ids);
	// The data of each document asked, in the order asked. Throws
	// Xapian::NetworkError when the connection fails or a wait times out,
	// and Xapian::DocNotFoundError, once every answer is read, when the
	// shard lacks one of them.
	std::vector<std::string> answers();

private:
	shard_documents(int sock, pid_t child, std::string context, double timeout);
	void wait_for(short events);
	void send_all(const std::string &bytes);
	void fill(size_t bytes);
	unsigned char next_byte();
	size_t next_length();
	// The next message from the server: its type, and its payload in `payload`.
	unsigned char next_message(std::string &payload);

	int sock_;
	pid_t child_;  // the program's process; 0 for tcp
	std::string context_;
	int timeout_ms_;
	std::string in_;  // bytes read, from `at_` on not yet taken
	size_t at_ = 0;
	size_t asked_ = 0;  // requests sent whose answers are not read yet
};

}  // namespace searchd
