// Passes the volume's change notifications on to the kernel's FUSE caches. The
// volume announces changes under its own locks, where nothing may wait on the
// kernel; so the notifier only queues them there and tells the kernel from a
// thread of its own, a batch at a time. Only what the kernel may hold cached is
// queued: a removed entry that the kernel did not remove itself, and a changed
// status that the kernel was sent since it was last told of a change (so a
// folder that fills with a whole search is invalidated once, not once a
// bookmark); never new entries or attributes, whose notices the volume's
// subscription does not even receive. A removal is told as a deletion, which
// the kernel's watchers (inotify) see. A refresh of a folder in place is told
// from what it announced: its removals as they come, then each new entry by
// invalidating the folder, and each kept bookmark whose contents changed.
// queue_mutex guards the queue, the counts of notices queued and told, the
// count of callers waiting for the kernel to be told, and the stopping flag.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "emul/notify.h"
#include "frontends/volume/volume_query.h"
#include "host/types.h"

// What the notifier asks of the kernel's caches and tells them.
struct kernel_caches {
	// The name under which the kernel last looked up node id in folder parent;
	// false when the kernel holds no such entry.
	std::function<bool(int64 parent, int64 id, std::string *name)> looked_up_name;
	// Whether the kernel may hold node id's status from before a change, and
	// from now on not: after the invalidation that follows it holds none until it
	// is sent the status again. Runs under the volume's locks.
	std::function<bool(int64 id)> take_cached_status;
	// The entry is gone: the kernel drops it and tells its watchers.
	std::function<void(int64 parent, int64 id, const std::string &name)> delete_entry;
	std::function<void(int64 id)> invalidate_status;
};

class fuse_notifier {
public:
	fuse_notifier(int32 volume_id, kernel_caches caches);
	~fuse_notifier();
	// Subscribes to the volume's notifications and starts passing them on.
	void start();
	// Unsubscribes, drops what is still queued and waits for the thread. Must run
	// while the session still answers requests (a kernel invalidation can wait for
	// a request in flight), or after the kernel has ended the session. Idempotent.
	void stop();
	// Waits until the kernel has been told of every change queued before the
	// call, so that whoever reads the volume next through the kernel sees it.
	// Must not run on the thread that answers the kernel's requests.
	void wait_until_told();

	// While one lives, the removals this thread announces in that folder are the
	// kernel's own (an unlink or rmdir it asked for), which it has already taken
	// out of its cache.
	class kernel_removal {
	public:
		explicit kernel_removal(int64 folder);
		~kernel_removal();
		kernel_removal(const kernel_removal &) = delete;
		kernel_removal &operator=(const kernel_removal &) = delete;
	};

	// While one lives, the status changes this thread announces for that
	// folder are not passed on: its refresh tells the kernel of the folder
	// itself (tell_refresh), and each removal's deletion renews the kernel's
	// view of the folder as well.
	class folder_refresh {
	public:
		explicit folder_refresh(int64 folder);
		~folder_refresh();
		folder_refresh(const folder_refresh &) = delete;
		folder_refresh &operator=(const folder_refresh &) = delete;
	};
	// After a refresh of folder, from the notices it sent (entries created,
	// attributes changed): one invalidation of the folder per new entry, and
	// one of each kept bookmark whose shown contents (title, URL, excerpt)
	// changed and whose status the kernel holds.
	void tell_refresh(int64 folder, const std::vector<notification> &sent);
	// Refreshes the search folder in place (volume_refresh_folder) and tells
	// the kernel what changed, as above.
	refresh_result refresh(int64 folder);

private:
	void queue_if_cached(const notification &n);
	void run();
	void pass_on(const std::vector<notification> &batch);

	const int32 volume_id_;
	const kernel_caches caches_;
	int subscription_ = 0;
	std::mutex queue_mutex_;
	std::condition_variable queue_ready_;
	std::condition_variable told_;
	std::vector<notification> queue_;
	uint64_t queued_count_ = 0;
	uint64_t told_count_ = 0;
	int waiting_for_told_ = 0;  // callers in wait_until_told
	bool stopping_ = false;
	std::thread thread_;
};
