// The search threads of a mount: each takes the oldest queued work under
// mutex_ and runs it with no lock held.
#include "frontends/volume/query_pool.h"

void query_pool::start(unsigned threads)
{
	for (unsigned i = 0; i < threads; i++)
		threads_.emplace_back(&query_pool::serve, this);
}

query_pool::~query_pool()
{
	stop();
}

bool query_pool::submit(std::function<void()> work)
{
	{
		std::lock_guard<std::mutex> guard(mutex_);
		if (stopping_)
			return false;
		queue_.push_back(std::move(work));
	}
	wake_.notify_one();
	return true;
}

void query_pool::stop()
{
	{
		std::lock_guard<std::mutex> guard(mutex_);
		stopping_ = true;
	}
	wake_.notify_all();
	for (std::thread &thread : threads_)
		thread.join();
	threads_.clear();
}

void query_pool::serve()
{
	for (;;) {
		std::function<void()> work;
		{
			std::unique_lock<std::mutex> lock(mutex_);
			wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
			if (queue_.empty())
				return;
			work = std::move(queue_.front());
			queue_.pop_front();
		}
		work();
	}
}
