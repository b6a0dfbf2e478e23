// A fixed set of threads that run the mount's searches side by side, so that a
// query waiting on a slow server holds up only its own thread. Work is run in
// the order it was handed in; stop runs what is queued still, then joins.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class query_pool {
public:
	query_pool() = default;
	~query_pool();
	query_pool(const query_pool &) = delete;
	query_pool &operator=(const query_pool &) = delete;

	// Starts the threads; they inherit the caller's signal mask.
	void start(unsigned threads);
	// False once stop has begun: the work is not run.
	bool submit(std::function<void()> work);
	// Runs the queued work to its end and joins every thread. Idempotent.
	void stop();

private:
	void serve();

	std::mutex mutex_;  // guards queue_ and stopping_
	std::condition_variable wake_;
	std::deque<std::function<void()>> queue_;
	bool stopping_ = false;
	std::vector<std::thread> threads_;  // touched only by the owner
};
