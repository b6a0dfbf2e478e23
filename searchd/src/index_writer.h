// Builds a fresh index from documents: one Xapian document per URL (a later
// document with the same URL replaces the earlier), title and text indexed
// with English stemming and positions for phrase search. The index grows
// beside the old one and takes its place only when finished, so a failed
// build leaves the old index as it was and a running server goes on with
// it. Reports progress and the rate in documents per second through
// `progress`.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <xapian.h>

#include "corpus.h"

namespace searchd {

struct index_error : std::runtime_error {
	using std::runtime_error::runtime_error;
};

using progress_sink = std::function<void(const std::string &line, bool final)>;

class index_writer {
public:
	// Will replace the index at `dir` (creating the parent folders); throws
	// index_error when `dir` holds something else than an index.
	index_writer(const std::string &dir, progress_sink progress);
	// Without finish(), throws the new index away.
	~index_writer();
	index_writer(const index_writer &) = delete;
	index_writer &operator=(const index_writer &) = delete;

	void add(corpus_doc &&doc);
	// Commits, puts the new index in place of the old and reports the
	// total; returns the number of documents.
	Xapian::doccount finish();

private:
	// A running count, or the final one with the number kept.
	void report_progress(std::optional<Xapian::doccount> final_count);

	std::string dir_;
	std::string building_dir_;
	bool finished_ = false;
	progress_sink progress_;
	Xapian::WritableDatabase db_;
	Xapian::TermGenerator terms_;
	Xapian::doccount added_ = 0;
	std::chrono::steady_clock::time_point started_;
	std::chrono::steady_clock::time_point last_report_;
};

}  // namespace searchd
