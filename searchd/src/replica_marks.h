// Which copies of shards failed lately, shared by all the searchers of a
// service: a copy that failed is passed over until its wait is over, and
// asked again then, so one thread's finding a copy down spares the others
// its time-out.
#pragma once

#include <chrono>
#include <map>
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

private:
	double retry_seconds_;
	std::mutex lock_;  // guards the map
	std::map<std::string, std::chrono::steady_clock::time_point> down_until_;
};

}  // namespace searchd
