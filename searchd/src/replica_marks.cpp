// The marks of failed copies and their waits, and the turns to connect.
#include "replica_marks.h"

namespace searchd {

replica_marks::replica_marks(double retry_seconds) : retry_seconds_(retry_seconds) {}

void replica_marks::mark_down(const std::string &endpoint)
{
	// The cast keeps fractions of a second: 0.5 becomes half a second of clock ticks, not zero.
	auto wait = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
		std::chrono::duration<double>(retry_seconds_));
	std::lock_guard<std::mutex> hold(lock_);
	// A repeated failure overwrites the mark, so the wait restarts from the latest one.
	down_until_[endpoint] = std::chrono::steady_clock::now() + wait;
}

bool replica_marks::is_down(const std::string &endpoint)
{
	std::lock_guard<std::mutex> hold(lock_);
	auto at = down_until_.find(endpoint);
	if (at == down_until_.end())
		return false;
	if (std::chrono::steady_clock::now() < at->second)
		return true;
	// The wait is over: every caller now gets false until mark_down is called again.
	down_until_.erase(at);
	return false;
}

std::unique_lock<std::mutex> replica_marks::hold_connecting(const std::string &endpoint)
{
	std::mutex *turn;
	{
		std::lock_guard<std::mutex> hold(lock_);
		std::unique_ptr<std::mutex> &kept = connecting_[endpoint];
		if (!kept)
			kept = std::make_unique<std::mutex>();
		turn = kept.get();
	}
	// Blocks with lock_ already released, so a slow connection never stalls is_down or mark_down;
	// the pointer stays valid because connecting_ entries are never erased.
	return std::unique_lock<std::mutex>(*turn);
}

}  // namespace searchd
