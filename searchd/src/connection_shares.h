// The connections each client address holds, counted by the service
// itself: those still waiting for their request in the request screen
// (request_screen.h), and all it holds, answered ones included. The screen
// takes a share at accept and lets go of it once the request is handed on
// or the connection closed; the serving threads count the connections
// handed to them from their start to their close. One lock guards the
// counts.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>

struct sockaddr_in;

namespace searchd {

class connection_shares {
public:
	// `per_address` connections waiting, `per_address * held_per_share` in
	// all, and `most` from all addresses together.
	connection_shares(unsigned per_address, unsigned held_per_share, unsigned most)
		: waiting_max_(per_address), held_max_(per_address * held_per_share), most_(most)
	{
	}

	// At accept: takes a share for `address`; false when it holds all its own.
	bool admit(const sockaddr_in &address);
	// The screen is done with a connection `admit` took.
	void let_go(const sockaddr_in &address);
	// A serving thread starts and ends a connection handed on to it.
	void opened(const sockaddr_in &address);
	void closed(const sockaddr_in &address);

private:
	struct counts {
		unsigned waiting = 0;
		unsigned held = 0;
	};
	void drop_if_none(std::unordered_map<uint32_t, counts>::iterator at);

	unsigned waiting_max_, held_max_, most_;
	std::mutex lock_;
	unsigned total_ = 0;  // held from all addresses
	std::unordered_map<uint32_t, counts> by_address_;  // IPv4, as the service listens
};

}  // namespace searchd
