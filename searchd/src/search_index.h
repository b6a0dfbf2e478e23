// The searching side of the index: full-text queries ranked by BM25, "more
// like this" searches from one document, and the stored copy of a document.
// Opens a local index folder or a stub file that joins remote shards into
// one database on first use, and looks at most once a second whether the
// index changed (a rebuilt folder is opened anew, an updated one reopened).
// Each revision of an index folder is read through once before it is
// searched; a damaged one throws Xapian::DatabaseCorruptError.
// Not thread-safe: one searcher per thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>
#include <xapian.h>

#include "index_helpers.h"
#include "index_schema.h"
#include "replica_marks.h"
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
	// Shards no copy of which answered, left out of a partial answer.
	std::vector<std::string> missing_shards;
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

// No copy of a shard can be reached, and the search may not go without it.
struct shard_unavailable : std::runtime_error {
	using std::runtime_error::runtime_error;
};

// Marks the words of other hits' titles (an upstream engine's) that match
// a search's words as the search marks its own hits' titles. Words the
// index could not understand mark nothing. One per thread.
class title_marks {
public:
	explicit title_marks(const std::string &words);
	~title_marks();
	// Sets the hit's title matches.
	void mark(search_hit &hit);

private:
	struct reader;
	std::unique_ptr<reader> reader_;
};

// How the shards a stub file names are asked.
struct shard_settings {
	double timeout = 10;  // seconds to connect, or to wait for a word from a shard
	double retry_seconds = 30;  // a copy that failed is passed over this long
	bool partial = false;  // answer without a shard no copy of which answers
	unsigned first_replica = 0;  // the copy asked first, counted round each shard's
	replica_marks *marks = nullptr;  // shared by searchers; null: the searcher's own
	// Told of each copy that fails and each answer without a shard.
	std::function<void(const std::string &)> warn;
};

// The most words a query may hold; a longer one is refused, not cut.
const size_t QUERY_WORDS_MAX = 64;
// The most index terms a completion reads.
const size_t COMPLETION_TERMS_READ_MAX = 10000;

class search_index {
public:
	// `path` is an index folder or a stub database file; each call throws
	// Xapian::DatabaseOpeningError while there is none. A search of an
	// index folder that runs past `time_limit` seconds throws
	// search_overran (0: no limit); shards bound theirs by their own timeout.
	// `helpers`, when given, outlive the searcher and read big pages with it.
	// A stub's shards are asked as `shards` says: a copy that fails or
	// times out is marked down and the next one asked; with no copy left,
	// a search throws shard_unavailable, or goes without that shard.
	explicit search_index(std::string path, double time_limit = 0,
		index_helpers *helpers = nullptr, shard_settings shards = {});

	search_results search(const std::string &words, Xapian::doccount offset,
		Xapian::doccount count, const hit_finish &finish = {});
	// Documents sharing the most telling terms of document `id`, without it;
	// nothing when there is no such document.
	std::optional<search_results> similar(Xapian::docid id, Xapian::doccount offset,
		Xapian::doccount count, const hit_finish &finish = {});
	std::optional<stored_page> stored(Xapian::docid id);
	// At most `count` indexed words that begin with `prefix` (lower case),
	// the most frequent first, of the first COMPLETION_TERMS_READ_MAX.
	std::vector<std::string> completions(const std::string &prefix, size_t count);
	Xapian::doccount document_count();
	// Names the revision of the index folder the next search reads, unlike
	// any other revision of any index there was; empty for a stub, whose
	// shards change unseen, and for an index that cannot be read (the
	// search then says why).
	std::string revision();
	const std::string &path() const { return path_; }
	// Opens the index anew on the next call, whether it changed or not.
	void reopen_before_next_use() { must_open_ = true; }

private:
	template <class Action>
	auto with_database(Action action);
	void refresh();
	void refuse_damage(std::pair<unsigned long, unsigned long> file);
	void open_shards();
	std::string shard_label(size_t part) const;
	void copy_failed(size_t part, size_t replica, const std::string &why);
	bool note_failure(const Xapian::NetworkError &error);
	bool missing_copy_due();
	size_t copies_count() const;
	std::vector<document_fields> fetch_page(const Xapian::MSet &mset);
	void open_channels_for(size_t part, size_t documents);
	search_results run(Xapian::Enquire &enquire, const Xapian::Query &query,
		Xapian::doccount offset, Xapian::doccount count, const hit_finish &finish);
	std::optional<Xapian::Document> document(Xapian::docid id);

	std::string path_;
	// The path's file at the last open: a rebuilt index is a new folder,
	// which only a fresh open sees whole.
	std::pair<unsigned long, unsigned long> opened_file_;
	Xapian::Database db_;
	shard_settings settings_;
	std::unique_ptr<replica_marks> own_marks_;
	replica_marks *marks_;
	std::vector<shard> shards_;  // of a stub; none for an index folder
	// The copy of each shard open, by its place among the shard's
	// replicas; NO_REPLICA where none answers.
	std::vector<size_t> in_use_;
	static constexpr size_t NO_REPLICA = size_t(-1);
	// The copy whose connection broke last, to be marked down if it breaks again.
	std::string last_broken_;
	// The document channels to each shard's copy in use: one opened with
	// it, more as big pages need them (so the shard server reads a big
	// page in several processes at once); none where documents are read
	// through Xapian.
	std::vector<std::vector<std::unique_ptr<shard_documents>>> channels_;
	bool local_ = false;  // an index folder, not a stub that may name remote shards
	bool must_open_ = true;
	std::chrono::steady_clock::time_point last_check_;
	double time_limit_;
	index_helpers *helpers_;
	Xapian::Stem stemmer_;
};

}  // namespace searchd
