// Which copies of shards failed lately, shared by all the searchers of a
// service: a copy that failed is passed over until its wait is over, and
// asked again then, so one thread's finding a copy down spares the others
// its time-out; and one searcher at a time connects to a copy, as its
// server keeps few connections waiting to be taken (xapian-tcpsrv: 5) and
// drops the others of a burst, each then waiting a second to try again.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace searchd {

class replica_marks {
public:
	explicit replica_marks(double retry_seconds);

	// The copy named `endpoint` failed just now.
	void mark_down(const std::string &endpoint);
	// True while the copy named `endpoint` is to be passed over.
	bool is_down(const std::string &endpoint);
	double retry_seconds() const { return retry_seconds_; }
	// Held while connecting to the copy named `endpoint`; taken before
	// the marks' own lock, never under it.
	std::unique_lock<std::mutex> hold_connecting(const std::string &endpoint);

private:
	double retry_seconds_;
	std::mutex lock_;  // guards the maps, not the mutexes the second one holds
	std::map<std::string, std::chrono::steady_clock::time_point> down_until_;
	std::map<std::string, std::unique_ptr<std::mutex>> connecting_;
};

}  // namespace searchd
