// The connections each client address holds, counted by the service itself.
// libmicrohttpd gives a closed connection's place back only when it cleans
// up after it, so a client that opened its next connection as soon as it
// had read an answer was at times turned away, the new connection closed
// with a reset. Here an address's share is taken at accept and given back
// as soon as its answer is queued or it closes: what the share bounds is
// the connections still waiting for their request, as slow or idle clients
// hold them. One lock guards the counts and the owners.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>

struct MHD_Connection;
struct sockaddr;

namespace searchd {

class connection_shares {
public:
	explicit connection_shares(unsigned per_address) : per_address_(per_address) {}

	// At accept: takes a share for `address`; false when it holds all its own.
	bool admit(const sockaddr *address);
	// Once the connection exists: the share taken for `address` is its own.
	void started(MHD_Connection *connection, const sockaddr *address);
	// Gives the connection's share back; again is a no-op.
	void release(MHD_Connection *connection);

private:
	unsigned per_address_;
	std::mutex lock_;
	std::unordered_map<uint32_t, unsigned> held_;  // by IPv4 address
	std::unordered_map<MHD_Connection *, uint32_t> owners_;
};

}  // namespace searchd
