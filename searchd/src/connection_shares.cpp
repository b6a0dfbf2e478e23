// Connections per client address: see connection_shares.h.
#include "connection_shares.h"

#include <netinet/in.h>

namespace searchd {

bool connection_shares::admit(const sockaddr_in &address)
{
	std::lock_guard<std::mutex> hold(lock_);
	counts &held = by_address_[address.sin_addr.s_addr];
	if (held.waiting >= waiting_max_ || held.held >= held_max_ || total_ >= most_) {
		// The lookup above inserts zero counts for a new address, so refusing one that holds
		// nothing must take that entry out again.
		drop_if_none(by_address_.find(address.sin_addr.s_addr));
		return false;
	}
	++held.waiting;
	++held.held;
	++total_;
	return true;
}

// Takes back both counts that admit raised, so a connection handed on stays counted only through
// opened.
void connection_shares::let_go(const sockaddr_in &address)
{
	std::lock_guard<std::mutex> hold(lock_);
	auto at = by_address_.find(address.sin_addr.s_addr);
	if (at == by_address_.end())
		return;
	--at->second.waiting;
	--at->second.held;
	--total_;
	drop_if_none(at);
}

// Checks no limit: held and total_ may pass their maxima here, and admit then refuses until they
// fall below them.
void connection_shares::opened(const sockaddr_in &address)
{
	std::lock_guard<std::mutex> hold(lock_);
	++by_address_[address.sin_addr.s_addr].held;
	++total_;
}

void connection_shares::closed(const sockaddr_in &address)
{
	std::lock_guard<std::mutex> hold(lock_);
	auto at = by_address_.find(address.sin_addr.s_addr);
	if (at == by_address_.end())
		return;
	--at->second.held;
	--total_;
	drop_if_none(at);
}

void connection_shares::drop_if_none(std::unordered_map<uint32_t, counts>::iterator at)
{
	// An entry with waiting 0 and held 2 stays, as closed still has to find it twice.
	if (at != by_address_.end() && at->second.waiting == 0 && at->second.held == 0)
		by_address_.erase(at);
}

}  // namespace searchd
