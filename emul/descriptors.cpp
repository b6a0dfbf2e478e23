// Descriptor calls of the emulated kernel over POSIX, with host open flags
// translated and failures reported as host statuses: a negative result that is
// the status itself, and the same status in the thread's errno.
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "emul/descriptors.h"
#include "emul/host_errno.h"
#include "emul/socket_module.h"
#include "host/kernel.h"
#include "host/open_flags.h"

static int32 status_of_failure()
{
	fail_with_errno(errno);
	return *_errnop();
}

static int posix_open_flags(int32 mode)
{
	int flags = O_CLOEXEC;
	switch (mode & B_HOST_O_ACCMODE) {
	case B_HOST_O_WRONLY: flags |= O_WRONLY; break;
	case B_HOST_O_RDWR: flags |= O_RDWR; break;
	default: flags |= O_RDONLY; break;
	}
	if (mode & B_HOST_O_EXCL)
		flags |= O_EXCL;
	if (mode & B_HOST_O_CREAT)
		flags |= O_CREAT;
	if (mode & B_HOST_O_TRUNC)
		flags |= O_TRUNC;
	if (mode & B_HOST_O_APPEND)
		flags |= O_APPEND;
	if (mode & B_HOST_O_NOFOLLOW)
		flags |= O_NOFOLLOW;
	return flags;
}

static std::mutex root_mutex;  // guards path_root
static std::string path_root;

void descriptors_set_root(const std::string &directory)
{
	std::lock_guard<std::mutex> guard(root_mutex);
	path_root = directory;
}

static std::string host_path(const char *path)
{
	std::lock_guard<std::mutex> guard(root_mutex);
	return path_root + path;
}

int32 kopen(const char *path, int32 open_mode, int32 permissions)
{
	int fd = ::open(host_path(path).c_str(), posix_open_flags(open_mode), (mode_t)permissions);
	return fd < 0 ? status_of_failure() : fd;
}

// The kernel's threads take none of the host process's signals, so a call that
// a handler of the process interrupted is made again. A socket is read once it
// has bytes, within its limits and its exchange's deadline.
int32 kread(int32 fd, void *buffer, size_t count)
{
	int unready = socket_wait_to_read(fd);
	if (unready != 0) {
		fail_with_errno(unready);
		return *_errnop();
	}
	ssize_t done;
	do
		done = ::read(fd, buffer, count);
	while (done < 0 && errno == EINTR);
	return done < 0 ? status_of_failure() : (int32)done;
}

// Sockets are written with send so a peer that went away gives EPIPE, not a
// signal that would end the whole host.
int32 kwrite(int32 fd, const void *buffer, size_t count)
{
	ssize_t done;
	do {
		done = ::send(fd, buffer, count, MSG_NOSIGNAL);
		if (done < 0 && errno == ENOTSOCK)
			done = ::write(fd, buffer, count);
	} while (done < 0 && errno == EINTR);
	return done < 0 ? status_of_failure() : (int32)done;
}

int32 kclose(int32 fd)
{
	socket_forget(fd);
	return ::close(fd) < 0 ? status_of_failure() : B_OK;
}
