// The searching side of the index: full-text queries ranked by BM25, "more
// like this" searches from one document, and the stored copy of a document.
// Opens a local index folder or a stub file that joins remote shards into
// one database on first use, and looks at most once a second whether the
// index changed (a rebuilt folder is opened anew, an updated one reopened).
// Not thread-safe: one searcher per thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>
#include <xapian.h>

#include "index_helpers.h"
#include "index_schema.h"
#include "shard_documents.h"

namespace searchd {

struct search_hit {
	Xapian::docid id = 0;
	std::string url;
	std::string title;
	// Byte ranges [first, second) of the title's words that match the query.
	std::vector<std::pair<size_t, size_t>> title_matches;
	// A passage of the text around the matches, HTML-escaped, matches in <b>.
	std::string snippet_markup;
	// The hit's whole entry on a results page, when the search was asked to
	// make it; else empty.
	std::string entry_markup;
};

// Work done on each hit as soon as it is read, on whichever thread read it
// (several at once for a big page), such as making its entry on the page.
using hit_finish = std::function<void(search_hit &)>;

struct search_results {
	std::vector<search_hit> hits;
	Xapian::doccount offset = 0;  // rank of the first hit, counted from 0
	Xapian::doccount estimated_total = 0;
};

struct stored_page {
	Xapian::docid id = 0;
	std::string url;
	std::string title;
	std::string text;
};

// The query text could not be understood (unbalanced quotes and the like),
// or holds more words than are searched.
struct query_error : std::runtime_error {
	using std::runtime_error::runtime_error;
};

// A search ran past its time and was stopped.
struct search_overran : std::runtime_error {
	using std::runtime_error::runtime_error;
};

// The most words a query may hold; a longer one is refused, not cut.
const size_t QUERY_WORDS_MAX = 64;

class search_index {
public:
	// `path` is an index folder or a stub database file; each call throws
	// Xapian::DatabaseOpeningError while there is none. A search of an
	// index folder that runs past `time_limit` seconds throws
	// search_overran (0: no limit); shards bound theirs by their own timeout.
	// `helpers`, when given, outlive the searcher and read big pages with it.
	explicit search_index(std::string path, double time_limit = 0,
		index_helpers *helpers = nullptr);

	search_results search(const std::string &words, Xapian::doccount offset,
		Xapian::doccount count, const hit_finish &finish = {});
	// Documents sharing the most telling terms of document `id`, without it;
	// nothing when there is no such document.
	std::optional<search_results> similar(Xapian::docid id, Xapian::doccount offset,
		Xapian::doccount count, const hit_finish &finish = {});
	std::optional<stored_page> stored(Xapian::docid id);
	Xapian::doccount document_count();
	const std::string &path() const { return path_; }
	// Opens the index anew on the next call, whether it changed or not.
	void reopen_before_next_use() { must_open_ = true; }

private:
	template <class Action>
	auto with_database(Action action);
	void refresh();
	void open_shards();
	std::vector<document_fields> fetch_page(const Xapian::MSet &mset);
	search_results run(Xapian::Enquire &enquire, const Xapian::Query &query,
		Xapian::doccount offset, Xapian::doccount count, const hit_finish &finish);
	std::optional<Xapian::Document> document(Xapian::docid id);

	std::string path_;
	// The path's file at the last open: a rebuilt index is a new folder,
	// which only a fresh open sees whole.
	std::pair<unsigned long, unsigned long> opened_file_;
	Xapian::Database db_;
	std::vector<shard> shards_;  // of a stub; none for an index folder
	// One a shard; null where documents are read through Xapian.
	std::vector<std::unique_ptr<shard_documents>> channels_;
	bool local_ = false;  // an index folder, not a stub that may name remote shards
	bool must_open_ = true;
	std::chrono::steady_clock::time_point last_check_;
	double time_limit_;
	index_helpers *helpers_;
	Xapian::Stem stemmer_;
};

}  // namespace searchd
