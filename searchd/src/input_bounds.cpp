// Bounded line reading: see input_bounds.h.
#include "input_bounds.h"

namespace searchd {

namespace {

const size_t KIB = 1024;

}  // namespace

bool line_reader::next(std::string &line)
{
	line.clear();
	too_long_ = false;
	// Takes no stream lock, so no other thread may use the file meanwhile.
	int c = getc_unlocked(file_);
	if (c == EOF)
		return false;
	++number_;
	for (; c != EOF && c != '\n'; c = getc_unlocked(file_)) {
		if (too_long_)
			continue;
		// Tested before appending: a line of exactly max_bytes_ passes, one byte more drops it.
		if (line.size() == max_bytes_) {
			too_long_ = true;
			std::string().swap(line);  // lets go of the room, too
			continue;
		}
		line += static_cast<char>(c);
	}
	return true;
}

std::string bound_text(size_t max_bytes)
{
	// Only whole multiples take the larger unit, so the figure stays exact: 1572864 gives "1536
	// KiB", 1500 gives "1500 bytes".
	if (max_bytes >= KIB * KIB && max_bytes % (KIB * KIB) == 0)
		return "more than " + std::to_string(max_bytes / (KIB * KIB)) + " MiB";
	if (max_bytes >= KIB && max_bytes % KIB == 0)
		return "more than " + std::to_string(max_bytes / KIB) + " KiB";
	return "more than " + std::to_string(max_bytes) + " bytes";
}

}  // namespace searchd
