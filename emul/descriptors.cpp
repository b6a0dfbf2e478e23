// Descriptor calls of the emulated kernel over POSIX, with host open flags
// translated and failures reported as host statuses: a negative result that is
// the status itself, and the same status in the thread's errno.
//
// A regular file opened to be truncated (and not to append) is cut at its close
// instead, or at its first read, to the end of what was written: the file then
// holds what an open that truncated leaves, and a read finds what it would, but
// a file rewritten with as many bytes again (the dump of each search) keeps its
// blocks, where truncating on a disk file system frees them and may first wait
// for their write-back. trimmed_mutex guards the files to cut.
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <unordered_map>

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

static std::mutex trimmed_mutex;
static std::unordered_map<int, off_t> trimmed_at_close;  // descriptor: end of what was written

static bool cut_at_close(int fd)
{
	std::lock_guard<std::mutex> guard(trimmed_mutex);
	return trimmed_at_close.count(fd) != 0;
}

static void written_up_to(int fd)
{
	off_t end = ::lseek(fd, 0, SEEK_CUR);
	std::lock_guard<std::mutex> guard(trimmed_mutex);
	auto file = trimmed_at_close.find(fd);
	if (file != trimmed_at_close.end() && end > file->second)
		file->second = end;
}

// The end of what was written, which the close cuts the file at; -1: no cut.
static off_t take_cut(int fd)
{
	std::lock_guard<std::mutex> guard(trimmed_mutex);
	auto file = trimmed_at_close.find(fd);
	if (file == trimmed_at_close.end())
		return -1;
	off_t end = file->second;
	trimmed_at_close.erase(file);
	return end;
}

// Cuts the file now if it waits for its cut; false when the cut failed.
static bool cut_now(int fd)
{
	off_t end = take_cut(fd);
	return end < 0 || ::ftruncate(fd, end) == 0;
}

int32 kopen(const char *path, int32 open_mode, int32 permissions)
{
	int flags = posix_open_flags(open_mode);
	// Only a file opened for writing in place is cut later; anything else (a
	// FIFO, a device) ignores the truncation anyway.
	bool cut = (flags & O_TRUNC) != 0 && (flags & O_ACCMODE) != O_RDONLY &&
		(flags & O_APPEND) == 0;
	if (cut)
		flags &= ~O_TRUNC;
	int fd = ::open(host_path(path).c_str(), flags, (mode_t)permissions);
	if (fd < 0)
		return status_of_failure();
	struct stat st;
	if (cut && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
		std::lock_guard<std::mutex> guard(trimmed_mutex);
		trimmed_at_close[fd] = 0;
	}
	return fd;
}

// The kernel's threads take none of the host process's signals, so a call that
// a handler of the process interrupted is made again. A socket is read once it
// has bytes, within its limits and its exchange's deadline.
int32 kread(int32 fd, void *buffer, size_t count)
{
	if (cut_at_close(fd) && !cut_now(fd))
		return status_of_failure();
	ssize_t done;
	if (!socket_read(fd, buffer, count, &done)) {
		do
			done = ::read(fd, buffer, count);
		while (done < 0 && errno == EINTR);
	}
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
	if (done < 0)
		return status_of_failure();
	if (cut_at_close(fd))
		written_up_to(fd);
	return (int32)done;
}

int32 kclose(int32 fd)
{
	socket_forget(fd);
	if (!cut_now(fd)) {
		int32 status = status_of_failure();
		::close(fd);
		return status;
	}
	return ::close(fd) < 0 ? status_of_failure() : B_OK;
}
