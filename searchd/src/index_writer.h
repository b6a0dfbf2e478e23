// Builds a fresh index from documents: one Xapian document per URL (a later
// document with the same URL replaces the earlier), title and text indexed
// with English stemming and positions for phrase search. Reports progress
// and the rate in documents per second while it runs, through `progress`.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <xapian.h>

#include "corpus.h"

namespace searchd {

using progress_sink = std::function<void(const std::string &line, bool final)>;

class index_writer {
public:
	// Overwrites any index at `dir`, creating the parent folders.
	index_writer(const std::string &dir, progress_sink progress);

	void add(corpus_doc &&doc);
	// Commits and reports the total; returns the number of documents.
	Xapian::doccount finish();

private:
	void report_progress(bool final);

	std::string dir_;
	progress_sink progress_;
	Xapian::WritableDatabase db_;
	Xapian::TermGenerator terms_;
	Xapian::doccount added_ = 0;
	std::chrono::steady_clock::time_point started_;
	std::chrono::steady_clock::time_point last_report_;
};

}  // namespace searchd
