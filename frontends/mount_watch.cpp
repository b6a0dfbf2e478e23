// The mount table watch: poll on the table reports each change to it (POLLPRI),
// after which the table is read afresh through libmount and searched for the
// mount's id at its mount point.
#include "frontends/mount_watch.h"

#include <libmount.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

const char mount_table[] = "/proc/self/mountinfo";

const int table_unreadable = -2;

// The id of the topmost mount at target that fits, -1 when none does, or
// table_unreadable.
int topmost_mount(const std::string &target, const std::function<bool(libmnt_fs *fs)> &fits)
{
	libmnt_table *table = mnt_new_table_from_file(mount_table);
	libmnt_iter *iter = mnt_new_iter(MNT_ITER_BACKWARD);
	int id = table != nullptr && iter != nullptr ? -1 : table_unreadable;
	libmnt_fs *fs = nullptr;
	while (id == -1 && table != nullptr && iter != nullptr &&
		mnt_table_next_fs(table, iter, &fs) == 0) {
		const char *where = mnt_fs_get_target(fs);
		if (where != nullptr && target == where && fits(fs))
			id = mnt_fs_get_id(fs);
	}
	mnt_free_iter(iter);
	mnt_unref_table(table);
	return id;
}

}  // namespace

mount_watch::~mount_watch()
{
	stop();
}

bool mount_watch::start(const std::string &mount_point, const std::string &fstype,
	std::function<void()> on_gone)
{
	mount_point_ = mount_point;
	mount_id_ = topmost_mount(mount_point, [&fstype](libmnt_fs *fs) {
		const char *type = mnt_fs_get_fstype(fs);
		return type != nullptr && fstype == type;
	});
	if (mount_id_ < 0)
		return false;
	table_ = open(mount_table, O_RDONLY | O_CLOEXEC);
	wake_ = eventfd(0, EFD_CLOEXEC);
	if (table_ < 0 || wake_ < 0) {
		stop();
		return false;
	}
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
		thread_.join();
	}
	for (int *fd : {&wake_, &table_}) {
		if (*fd >= 0)
			close(*fd);
		*fd = -1;
	}
}

// A table that cannot be read counts as holding the mount still, so that a
// passing failure never ends a mount.
bool mount_watch::gone() const
{
	int id = mount_id_;
	return topmost_mount(mount_point_,
		       [id](libmnt_fs *fs) { return mnt_fs_get_id(fs) == id; }) == -1;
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
		if (fds[1].revents != 0)
			return;
		if ((fds[0].revents & (POLLPRI | POLLERR)) != 0 && gone()) {
			on_gone_();
			return;
		}
	}
}
