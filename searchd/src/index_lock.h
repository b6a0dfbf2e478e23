// The lock every run that writes an index holds from its first look at the
// index to the moment the new one is in place: a file `DIR.lock` beside
// the index folder (the folder itself is swapped, so it cannot carry the
// lock), locked with flock. A second run finds it held and is refused at
// once instead of building over the first. The kernel drops the lock when
// its holder dies, so a killed run never leaves the index locked.
#pragma once

#include <string>

namespace searchd {

class index_lock {
public:
	// Creates the folders above `dir` and takes the lock; throws
	// index_error when another run holds it or it cannot be made.
	explicit index_lock(const std::string &dir);
	~index_lock();
	index_lock(const index_lock &) = delete;
	index_lock &operator=(const index_lock &) = delete;

private:
	int fd_ = -1;
};

}  // namespace searchd
