// The index writers' lock file: see index_lock.h.
#include "index_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <unistd.h>

#include "index_writer.h"

namespace searchd {

namespace {

const char LOCK_SUFFIX[] = ".lock";

}  // namespace

index_lock::index_lock(const std::string &dir)
{
	// Made absolute first, so a bare name such as `index` gives the current directory, not an
	// empty path.
	std::filesystem::path parent = std::filesystem::absolute(dir).parent_path();
	std::error_code error;
	std::filesystem::create_directories(parent, error);
	if (error)
		throw index_error(parent.string() + ": " + error.message());
	std::string path = dir + LOCK_SUFFIX;
	// The lock belongs to the open file: a descriptor inherited through exec would keep it held
	// after this one closes.
	fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
	if (fd_ < 0)
		throw index_error(path + ": " + std::strerror(errno));
	if (flock(fd_, LOCK_EX | LOCK_NB) == 0)
		return;
	// Kept because close may change errno; the destructor does not run when the constructor
	// throws.
	int cause = errno;
	close(fd_);
	if (cause == EWOULDBLOCK)
		throw index_error(dir + ": another run is writing this index (it holds " + path +
			"); try again when it has finished");
	throw index_error(path + ": " + std::strerror(cause));
}

// The file stays: were it unlinked, two runs could lock different files of one name.
index_lock::~index_lock()
{
	close(fd_);  // drops the lock
}

}  // namespace searchd
