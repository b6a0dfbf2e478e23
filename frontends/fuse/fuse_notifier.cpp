// The notifier thread: the volume's change notifications that the kernel needs,
// chosen as they come, queued, and told to the kernel a batch at a time outside
// every lock of the volume.
#include "frontends/fuse/fuse_notifier.h"

#include <chrono>
#include <set>

#include "host/kernel.h"
#include "host/status.h"

namespace {

// The folder whose removals this thread announces for the kernel, or 0.
thread_local int64 removing_for_kernel = 0;
// The folder this thread refreshes, or 0.
thread_local int64 refreshing_folder = 0;

// Notices come in runs: a folder's removal sends one for each bookmark, a few
// microseconds apart. Woken by the first of a run, the thread lets the run go
// on this long before it takes the batch, unless somebody waits to see the
// kernel told. Taking it at once, it went back to sleep after every few
// notices, and the wakings and the fight for the queue's lock cost the thread
// and the remover about 1 ms of CPU for each folder of 1000 bookmarks
// reclaimed.
const std::chrono::microseconds batch_gathering(200);

// The attributes a bookmark's contents are made of.
const char *const shown_attrs[] = {"META:title", "META:url", "SORVEX:excerpt"};

bool is_shown_attr(const notification &n)
{
	for (const char *name : shown_attrs)
		if (n.has_name && n.name == name)
			return true;
	return false;
}

notification status_change(int32 volume_id, int64 id)
{
	return notification{B_STAT_CHANGED, volume_id, 0, 0, id, false, ""};
}

}  // namespace

fuse_notifier::kernel_removal::kernel_removal(int64 folder)
{
	removing_for_kernel = folder;
}

fuse_notifier::kernel_removal::~kernel_removal()
{
	removing_for_kernel = 0;
}

fuse_notifier::folder_refresh::folder_refresh(int64 folder)
{
	refreshing_folder = folder;
}

fuse_notifier::folder_refresh::~folder_refresh()
{
	refreshing_folder = 0;
}

fuse_notifier::fuse_notifier(int32 volume_id, kernel_caches caches)
	: volume_id_(volume_id), caches_(std::move(caches))
{
}

fuse_notifier::~fuse_notifier()
{
	stop();
}

void fuse_notifier::start()
{
	// The kernel keeps no entry this volume's lookups did not find (a failed
	// lookup is asked again each time), so a new entry needs no word, and it
	// does not cache attributes at all.
	subscription_ =
		notifications_subscribe(notification_codes({B_ENTRY_REMOVED, B_STAT_CHANGED}),
			[this](const notification &n) { queue_if_cached(n); });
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
	told_.notify_all();
	if (thread_.joinable())
		thread_.join();
}

// Runs under the volume's locks: chooses and queues, nothing more. A status the
// kernel was sent before the change is taken here, before the change could be
// read again, so a later sending is told of a later change in its turn.
void fuse_notifier::queue_if_cached(const notification &n)
{
	if (n.volume_id != volume_id_)
		return;
	if (n.code == B_ENTRY_REMOVED && n.a == removing_for_kernel)
		return;
	if (n.code == B_STAT_CHANGED && n.c == refreshing_folder)
		return;
	if (n.code == B_STAT_CHANGED && !caches_.take_cached_status(n.c))
		return;
	std::lock_guard<std::mutex> guard(queue_mutex_);
	queue_.push_back(n);
	queued_count_++;
	if (queue_.size() == 1)
		queue_ready_.notify_one();
}

void fuse_notifier::tell_refresh(int64 folder, const std::vector<notification> &sent)
{
	std::vector<notification> tell;
	std::set<int64> created;
	for (const notification &n : sent) {
		if (n.code == B_ENTRY_CREATED && n.a == folder && created.insert(n.c).second)
			tell.push_back(status_change(volume_id_, folder));
	}
	std::set<int64> changed;
	for (const notification &n : sent)
		if (n.code == B_ATTR_CHANGED && is_shown_attr(n) && created.count(n.c) == 0 &&
			changed.insert(n.c).second && caches_.take_cached_status(n.c))
			tell.push_back(status_change(volume_id_, n.c));
	if (tell.empty())
		return;
	std::lock_guard<std::mutex> guard(queue_mutex_);
	bool was_empty = queue_.empty();
	queue_.insert(queue_.end(), tell.begin(), tell.end());
	queued_count_ += tell.size();
	if (was_empty)
		queue_ready_.notify_one();
}

refresh_result fuse_notifier::refresh(int64 folder)
{
	refresh_result result;
	{
		folder_refresh quiet(folder);
		result = volume_refresh_folder(volume_id_, folder);
	}
	if (result.status == B_OK)
		tell_refresh(folder, result.sent);
	return result;
}

void fuse_notifier::run()
{
	std::vector<notification> batch;
	std::unique_lock<std::mutex> lock(queue_mutex_);
	for (;;) {
		queue_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
		queue_ready_.wait_for(lock, batch_gathering,
			[&] { return stopping_ || waiting_for_told_ > 0; });
		if (stopping_)
			return;
		batch.swap(queue_);
		lock.unlock();
		pass_on(batch);
		lock.lock();
		told_count_ += batch.size();
		batch.clear();
		told_.notify_all();
	}
}

void fuse_notifier::wait_until_told()
{
	// Up to what is queued now: notices queued later, by searches that go on
	// meanwhile, cannot keep the caller waiting.
	std::unique_lock<std::mutex> lock(queue_mutex_);
	uint64_t target = queued_count_;
	waiting_for_told_++;
	queue_ready_.notify_one();  // ends the gathering of a run
	told_.wait(lock, [&] { return stopping_ || told_count_ >= target; });
	waiting_for_told_--;
}

// Tells the kernel what changed. A removal names no entry, so the name comes from
// the kernel's own lookups; an entry the kernel never looked up is not cached.
void fuse_notifier::pass_on(const std::vector<notification> &batch)
{
	for (const notification &n : batch) {
		if (n.code == B_ENTRY_REMOVED) {
			std::string name;
			if (caches_.looked_up_name(n.a, n.c, &name))
				caches_.delete_entry(n.a, n.c, name);
		} else {
			caches_.invalidate_status(n.c);
		}
	}
}
