// Whether an index folder can be read without harm. Xapian reads a damaged
// block past its end rather than refusing it, so the index is read through
// once in a child process (every term's postings, every document's data,
// values and terms; not the positions, which cost a look-up per posting
// and would take the read from a second to a minute for 20,000 documents):
// a crash there costs the child, not the service or the index run that
// asked. One lock guards the verdicts kept for the service's threads, and
// is held while reading.
#pragma once

#include <string>

namespace searchd {

// Empty when the index at `dir` reads whole; else what is wrong with it.
std::string index_damage(const std::string &dir);

// The same for the index at `dir` as of `version` (its folder's identity
// and revision), read through once for all threads of this process: the
// first to ask reads it, the others wait for its answer. Only the latest
// version of each folder is remembered.
std::string index_damage_once(const std::string &dir, const std::string &version);

}  // namespace searchd
