// Builds and updates the index from documents: one Xapian document per URL
// (a later document with the same URL replaces the earlier), title and text
// indexed with English stemming and positions for phrase search.
//
// An index is rebuilt beside the old one and takes its place only when
// finished, so a failed build leaves the old index as it was and a running
// server goes on with it. An index of the same source whose documents carry
// stamps (a tree of files) is instead updated in place within one
// transaction: a document whose stamp is unchanged is kept without being
// read, and one not seen again is removed. A source whose stamp is the one
// the index was built from is not read at all. Files are read and their
// documents built on worker threads, and stored in the order they were
// handed in. Progress, passed-over input and documents cut short, and the
// closing counts, with the skipped and the cut summed by reason, go to a
// progress sink.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <map>
#include <unordered_map>
#include <vector>
#include <xapian.h>

#include "corpus.h"
#include "document_pool.h"
#include "index_lock.h"

namespace searchd {

struct index_error : std::runtime_error {
	using std::runtime_error::runtime_error;
};

enum class progress_kind {
	running,  // replaced by the next line on a terminal
	skipped,  // "where: reason", for input passed over or cut short
	summary,
};

using progress_sink = std::function<void(const std::string &line, progress_kind kind)>;

// What an index is built from: `id` names the source (kind and place);
// `stamp`, when not empty, changes whenever its content may have.
struct index_source {
	std::string id;
	std::string stamp;
	bool stamps_documents = false;
};

struct index_counts {
	size_t indexed = 0;
	size_t cut = 0;  // of the indexed, those whose text stops short
	size_t skipped = 0;
	size_t unchanged = 0;
	size_t removed = 0;
	Xapian::doccount documents = 0;
};

class index_writer : public corpus_sink {
public:
	// Opens the index at `dir` for an update when it was built from
	// `source` (unless `rebuild`), else starts a new one beside it,
	// creating parent folders; throws index_error when `dir` holds
	// something other than an index, when another writer holds its lock,
	// or (unless `rebuild`) when the index there cannot be read.
	index_writer(const std::string &dir, progress_sink progress,
		const index_source &source = {}, bool rebuild = false,
		unsigned workers = default_build_workers());
	// Without finish(), leaves the index as it was.
	~index_writer() override;
	index_writer(const index_writer &) = delete;
	index_writer &operator=(const index_writer &) = delete;

	// True when the source is known unchanged: there is nothing to read.
	bool source_current() const { return source_current_; }

	void add(corpus_doc &&doc) override;
	void add_read(const std::string &where, size_t bytes, document_reader read) override;
	void skip(const std::string &where, const std::string &reason) override;
	bool unchanged(const std::string &url, const std::string &stamp) override;
	bool unchanged_members(const std::string &prefix, const std::string &stamp) override;
	void expect(size_t total) override;

	// Removes documents not seen (when updating), commits, puts a new index
	// in place and reports the counts.
	index_counts finish();
	// The counts once every document handed in is stored.
	const index_counts &counts();
	// "indexed N, skipped M, unchanged K, removed R", "indexed N (C cut
	// short), ..." when some are.
	std::string counts_line() const;
	// The skipped summed by reason, most first: "skipped 312: image/png, no reader".
	std::vector<std::string> skipped_lines() const;
	// The cut short likewise: "cut short 2: HTML, cut short at a NUL byte".
	std::vector<std::string> cut_lines() const;

private:
	struct known_document {
		std::string stamp;
		bool seen = false;
	};

	void open_for_update();
	void open_fresh();
	void load_known_documents();
	// Stores the built documents that are ready, or all of them.
	void store_built(bool all);
	void store(built_document &&built);
	void flush_now_and_then(size_t text_bytes);
	void remove_unseen();
	void commit();
	void report_progress();

	std::string dir_;
	std::string building_dir_;
	// Held from the first look at the index until the writer goes.
	index_lock lock_;
	index_source source_;
	bool updating_ = false;
	bool source_current_ = false;
	bool finished_ = false;
	progress_sink progress_;
	Xapian::WritableDatabase db_;
	std::unordered_map<std::string, known_document> known_;
	index_counts counts_;
	std::map<std::string, size_t> skipped_by_reason_;
	std::map<std::string, size_t> cut_by_reason_;
	size_t expected_ = 0;
	size_t unflushed_bytes_ = 0;  // text stored in a new index since its last commit
	std::chrono::steady_clock::time_point started_;
	std::chrono::steady_clock::time_point last_report_;
	Xapian::TermGenerator terms_;  // for documents built on this thread
	// Last, so that its workers stop before anything else goes.
	document_pool pool_;
};

}  // namespace searchd
