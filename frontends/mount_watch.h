// Notices that the mount has left its mount point although requests still hold
// it. A lazy unmount (fusermount3 -uz, umount -l) takes the mount out of the
// tree at once, but the kernel ends the session only when the last process
// inside lets go, and a search by path holds it until its answer: so the mount
// would go on serving nobody until the search's deadline. The watch looks for
// the mount's device at the point (mount_identity.h) each time the kernel
// reports a change to the mount table, and calls back once it is gone. Only
// its own thread reads the members between start and stop.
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

	// Watches the mount of device at mount_point (canonical); on_gone is called
	// once, from the watch's thread. False when the table cannot be watched.
	bool start(const std::string &mount_point, const std::string &device,
		std::function<void()> on_gone);
	// Ends the watch and joins its thread. Idempotent.
	void stop();

private:
	void run();

	std::string mount_point_, device_;
	std::function<void()> on_gone_;
	int table_ = -1;  // the mount table, polled for changes
	int wake_ = -1;  // an eventfd that ends the watch
	std::thread thread_;
};
