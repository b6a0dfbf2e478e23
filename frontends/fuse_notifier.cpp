// The notifier thread: the volume's change notifications that the kernel needs,
// queued as they come, told to the kernel a batch at a time outside every lock
// of the volume, each changed status once per batch.
#define FUSE_USE_VERSION 312
#include "frontends/fuse_notifier.h"

#include <fuse_lowlevel.h>

#include <unordered_set>

#include "host/kernel.h"

fuse_notifier::fuse_notifier(int32 volume_id, looked_up_name name_of, held_by_kernel held)
	: volume_id_(volume_id), name_of_(std::move(name_of)), held_(std::move(held))
{
}

namespace {

// The kernel keeps no entry this volume's lookups did not find (a failed lookup
// is asked again each time), so a new entry needs no word, and it does not
// cache attributes at all.
bool kernel_may_hold_stale(const notification &n)
{
	return n.code == B_ENTRY_REMOVED || n.code == B_STAT_CHANGED;
}

}  // namespace

fuse_notifier::~fuse_notifier()
{
	stop();
}

void fuse_notifier::start(fuse_session *session)
{
	session_ = session;
	// Runs under the volume's locks: only queue.
	subscription_ = notifications_subscribe([this](const notification &n) {
		if (n.volume_id != volume_id_ || !kernel_may_hold_stale(n))
			return;
		std::lock_guard<std::mutex> guard(queue_mutex_);
		queue_.push_back(n);
		if (queue_.size() == 1)
			queue_ready_.notify_one();
	});
	thread_ = std::thread(&fuse_notifier::run, this);
}

void fuse_notifier::stop()
{
	if (subscription_ != 0)
		notifications_unsubscribe(subscription_);
	subscription_ = 0;
	{
		std::lock_guard<std::mutex> guard(queue_mutex_);
		stopping_ = true;
		queue_.clear();
	}
	queue_ready_.notify_one();
	if (thread_.joinable())
		thread_.join();
}

void fuse_notifier::run()
{
	std::vector<notification> batch;
	std::unique_lock<std::mutex> lock(queue_mutex_);
	for (;;) {
		queue_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
		if (stopping_)
			return;
		batch.swap(queue_);
		lock.unlock();
		pass_on(batch);
		batch.clear();
		lock.lock();
	}
}

// Tells the kernel what changed. A removal names no entry, so the name comes from
// the kernel's own lookups; an entry the kernel never looked up is not cached.
// Every change of the batch has happened, so one status invalidation per node
// covers them all; a node the kernel does not hold has no status cached.
void fuse_notifier::pass_on(const std::vector<notification> &batch)
{
	std::unordered_set<int64> invalidated;
	for (const notification &n : batch) {
		if (n.code == B_ENTRY_REMOVED) {
			std::string name;
			if (name_of_(n.a, n.c, &name))
				fuse_lowlevel_notify_inval_entry(session_, (fuse_ino_t)n.a,
					name.c_str(), name.size());
		} else if (held_(n.c) && invalidated.insert(n.c).second) {
			fuse_lowlevel_notify_inval_inode(session_, (fuse_ino_t)n.c, 0, 0);
		}
	}
}
