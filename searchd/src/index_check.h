// Whether an index folder can be read without harm. Xapian reads a damaged
// block past its end rather than refusing it, so the index is read through
// (every term's postings, every document's data, values and terms; not the
// positions, which cost a look-up per posting and would take the read from
// a second to a minute for 20,000 documents) by `sorvexfs-searchd check`
// in a process of its own: a crash there costs that process, not the
// service or the index run that asked (a helper process, helper_process.h).
// One lock guards the verdicts kept for the service's threads, and is held
// while reading; another the program's path.
#pragma once

#include <string>

namespace searchd {

// Reads the index at `dir` through in this process: empty when it reads
// whole, else what is wrong. For the check command only.
std::string read_index_through(const std::string &dir);

// The program whose `check` command reads an index through for
// index_damage(): this one when it is sorvexfs-searchd, unless set; with
// none, and in the program that runs the check, it is read in process.
void set_index_check_program(const std::string &path);

// Empty when the index at `dir` reads whole; else what is wrong with it.
std::string index_damage(const std::string &dir);

// The same, but with no read when the index was found or written whole
// before and no file of it has changed since, as a mark in its folder says
// (remember_index_whole): a run over an unchanged index then costs no
// read of it all. Any write to a file of the index changes its change
// time, which no program can set back, and so voids the mark.
std::string index_damage_unless_known_whole(const std::string &dir);

// Marks the index at `dir`, as its files are now, as reading whole: for
// an index this program has just written, or found whole.
void remember_index_whole(const std::string &dir);

// The same for the index at `dir` as of `version` (its folder's identity
// and revision), read through once for all threads of this process: the
// first to ask reads it, the others wait for its answer. Only the latest
// version of each folder is remembered.
std::string index_damage_once(const std::string &dir, const std::string &version);

}  // namespace searchd
