// Notices that the mount at the mount point has gone although requests still
// hold it. A lazy unmount (fusermount3 -uz, umount -l) takes the mount out of
// the tree at once, but the kernel ends the session only when the last process
// inside lets go, and a search by path holds it until its answer: so the mount
// would go on serving nobody until the search's deadline. The watch rereads the
// mount table each time the kernel reports a change to it and calls back once
// the mount it found at start is no longer listed. Only its own thread touches
// mount_id_ between start and stop.
#pragma once

#include <functional>
#include <string>
#include <thread>

class mount_watch {
public:
	mount_watch() = default;
	~mount_watch();
	mount_watch(const mount_watch &) = delete;
	mount_watch &operator=(const mount_watch &) = delete;

	// Finds the topmost mount of type fstype at mount_point (canonical) and
	// watches it; on_gone is called once, from the watch's thread. False when
	// there is no such mount or the table cannot be watched.
	bool start(const std::string &mount_point, const std::string &fstype,
		std::function<void()> on_gone);
	// Ends the watch and joins its thread. Idempotent.
	void stop();

private:
	void run();
	bool gone() const;

	std::string mount_point_;
	int mount_id_ = -1;
	std::function<void()> on_gone_;
	int table_ = -1;  // the mount table, polled for changes
	int wake_ = -1;  // an eventfd that ends the watch
	std::thread thread_;
};
