// The notifier thread: the volume's change notifications, queued as they come,
// told to the kernel one by one outside every lock of the volume.
#define FUSE_USE_VERSION 312
#include "frontends/fuse_notifier.h"

#include <fuse_lowlevel.h>

#include "frontends/linux_names.h"
#include "host/kernel.h"

fuse_notifier::fuse_notifier(int32 volume_id, looked_up_name name_of)
	: volume_id_(volume_id), name_of_(std::move(name_of))
{
}

fuse_notifier::~fuse_notifier()
{
	stop();
}

void fuse_notifier::start(fuse_session *session)
{
	session_ = session;
	// Runs under the volume's locks: only queue.
	subscription_ = notifications_subscribe([this](const notification &n) {
		if (n.volume_id != volume_id_)
			return;
		std::lock_guard<std::mutex> guard(queue_mutex_);
		queue_.push_back(n);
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
	std::unique_lock<std::mutex> lock(queue_mutex_);
	for (;;) {
		queue_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
		if (stopping_)
			return;
		notification n = std::move(queue_.front());
		queue_.pop_front();
		lock.unlock();
		pass_on(n);
		lock.lock();
	}
}

// Tells the kernel what changed. A removal names no entry, so the name comes from
// the kernel's own lookups; an entry the kernel never looked up is not cached.
// Attributes are not cached by the kernel, so their changes need no word.
void fuse_notifier::pass_on(const notification &n)
{
	switch (n.code) {
	case B_ENTRY_CREATED: {
		std::string name = linux_name_of(n.name);
		fuse_lowlevel_notify_inval_entry(session_, (fuse_ino_t)n.a, name.c_str(),
			name.size());
		break;
	}
	case B_ENTRY_REMOVED: {
		std::string name;
		if (name_of_(n.a, n.c, &name))
			fuse_lowlevel_notify_inval_entry(session_, (fuse_ino_t)n.a, name.c_str(),
				name.size());
		break;
	}
	case B_STAT_CHANGED:
		fuse_lowlevel_notify_inval_inode(session_, (fuse_ino_t)n.c, 0, 0);
		break;
	default: break;
	}
}
