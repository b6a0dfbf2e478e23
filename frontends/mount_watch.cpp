// The mount table watch: poll on the table reports each change to it (POLLPRI
// and POLLERR), after which the table is read afresh.
#include "frontends/mount_watch.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "frontends/mount_identity.h"

namespace {

const char mount_table[] = "/proc/self/mountinfo";

}  // namespace

mount_watch::~mount_watch()
{
	stop();
}

bool mount_watch::start(const std::string &mount_point, const std::string &device,
	std::function<void()> on_gone)
{
	mount_point_ = mount_point;
	device_ = device;
	table_ = open(mount_table, O_RDONLY | O_CLOEXEC);
	wake_ = eventfd(0, EFD_CLOEXEC);
	// If only one descriptor opened, stop closes it; no thread exists yet, so nothing is joined.
	if (table_ < 0 || wake_ < 0) {
		stop();
		return false;
	}
	// Set before the thread starts, because run reads the members without a lock.
	on_gone_ = std::move(on_gone);
	thread_ = std::thread(&mount_watch::run, this);
	return true;
}

void mount_watch::stop()
{
	if (thread_.joinable()) {
		uint64_t one = 1;
		ssize_t written = write(wake_, &one, sizeof(one));
		(void)written;
		// The descriptors are closed only after the join, since run may still be polling them.
		thread_.join();
	}
	for (int *fd : {&wake_, &table_}) {
		if (*fd >= 0)
			close(*fd);
		*fd = -1;
	}
}

void mount_watch::run()
{
	for (;;) {
		pollfd fds[2] = {{table_, POLLPRI, 0}, {wake_, POLLIN, 0}};
		if (poll(fds, 2, -1) < 0) {
			if (errno == EINTR)
				continue;
			return;
		}
		// Checked before the table, so a stop that coincides with an unmount ends the watch
		// without the callback.
		if (fds[1].revents != 0)
			return;
		if ((fds[0].revents & (POLLPRI | POLLERR)) != 0 &&
			!device_mounted_at(mount_point_, device_)) {
			// This runs on the watch's own thread, so the callback must not call stop, which would
			// join the thread from within itself.
			on_gone_();
			return;
		}
	}
}
