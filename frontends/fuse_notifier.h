// Passes the volume's change notifications on to the kernel's FUSE caches. The
// volume announces changes under its own locks, where nothing may wait on the
// kernel; so the notifier only queues them there and tells the kernel from a
// thread of its own, a batch at a time. Only what the kernel may hold cached is
// queued: removed entries and changed status, not new entries or attributes.
// queue_mutex guards the queue and the stopping flag.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "emul/notify.h"
#include "host/types.h"

struct fuse_session;

// The name under which the kernel last looked up node id in folder parent;
// false when the kernel holds no such entry.
typedef std::function<bool(int64 parent, int64 id, std::string *name)> looked_up_name;
// Whether the kernel holds node id (and so may have its status cached). A node
// must count as held from before the kernel is sent its status.
typedef std::function<bool(int64 id)> held_by_kernel;

class fuse_notifier {
public:
	fuse_notifier(int32 volume_id, looked_up_name name_of, held_by_kernel held);
	~fuse_notifier();
	// Subscribes to the volume's notifications and starts passing them on.
	void start(fuse_session *session);
	// Unsubscribes, drops what is still queued and waits for the thread. Must run
	// while the session still answers requests (a kernel invalidation can wait for
	// a request in flight), or after the kernel has ended the session. Idempotent.
	void stop();

private:
	void run();
	void pass_on(const std::vector<notification> &batch);

	const int32 volume_id_;
	const looked_up_name name_of_;
	const held_by_kernel held_;
	fuse_session *session_ = nullptr;
	int subscription_ = 0;
	std::mutex queue_mutex_;
	std::condition_variable queue_ready_;
	std::vector<notification> queue_;
	bool stopping_ = false;
	std::thread thread_;
};
