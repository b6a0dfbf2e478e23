// Connections per client address: see connection_shares.h.
#include "connection_shares.h"

#include <netinet/in.h>
#include <sys/socket.h>

namespace searchd {

namespace {

// The service listens on IPv4 only; anything else counts as one address.
uint32_t key_of(const sockaddr *address)
{
	if (address == nullptr || address->sa_family != AF_INET)
		return 0;
	return reinterpret_cast<const sockaddr_in *>(address)->sin_addr.s_addr;
}

}  // namespace

bool connection_shares::admit(const sockaddr *address)
{
	std::lock_guard<std::mutex> hold(lock_);
	unsigned &held = held_[key_of(address)];
	if (held >= per_address_)
		return false;
	++held;
	return true;
}

void connection_shares::started(MHD_Connection *connection, const sockaddr *address)
{
	std::lock_guard<std::mutex> hold(lock_);
	owners_[connection] = key_of(address);
}

void connection_shares::release(MHD_Connection *connection)
{
	std::lock_guard<std::mutex> hold(lock_);
	auto owner = owners_.find(connection);
	if (owner == owners_.end())
		return;
	auto held = held_.find(owner->second);
	if (held != held_.end() && --held->second == 0)
		held_.erase(held);
	owners_.erase(owner);
}

}  // namespace searchd
