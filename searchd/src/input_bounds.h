// Lines of outside input read within a bound, so that no input (a package
// list with one line of a gigabyte, say) can take the memory of the
// machine: a longer line is read to its end and passed over, never held.
// The caller reports what it skipped; the bound on a whole document is
// DOCUMENT_BYTES_MAX (document_reader.h).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace searchd {

class line_reader {
public:
	// Reads `file` (not closed here); lines longer than `max_bytes` are cut.
	line_reader(FILE *file, size_t max_bytes) : file_(file), max_bytes_(max_bytes) {}

	// The next line, without its line feed: false at the end of the file
	// (or at a read error, which ferror tells). A line past the bound
	// leaves `line` empty and too_long() true.
	bool next(std::string &line);
	bool too_long() const { return too_long_; }
	// The number of the line last read, counted from 1.
	unsigned long number() const { return number_; }

private:
	FILE *file_;
	size_t max_bytes_;
	bool too_long_ = false;
	unsigned long number_ = 0;
};

// "more than N MiB" (or KiB, or bytes) for a bound, as reports name it.
std::string bound_text(size_t max_bytes);

}  // namespace searchd
