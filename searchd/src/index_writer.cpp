// Index building and updating: Xapian documents from corpus documents, the
// new index swapped in or the old one changed in one transaction, and a
// progress line on the first document and then at most once a second.
#include "index_writer.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "index_check.h"
#include "index_schema.h"

namespace searchd {

namespace {

namespace fs = std::filesystem;

const std::chrono::seconds PROGRESS_INTERVAL(1);
const char BUILDING_SUFFIX[] = ".building";
const char REPLACED_SUFFIX[] = ".replaced";
// Text stored in a new index between its commits (see flush_now_and_then).
const size_t BUILD_FLUSH_BYTES = 32 << 20;

double seconds_between(std::chrono::steady_clock::time_point from,
	std::chrono::steady_clock::time_point to)
{
	return std::chrono::duration<double>(to - from).count();
}

bool is_index(const std::string &dir)
{
	std::error_code error;
	return fs::exists(fs::path(dir) / "iamglass", error) ||
		fs::exists(fs::path(dir) / "iamchert", error);
}

// Only an index (or nothing, or an empty folder) may be replaced: the
// folder named could as well be someone's documents.
void check_replaceable(const std::string &dir)
{
	std::error_code error;
	if (!fs::exists(dir, error))
		return;
	if (!is_index(dir) && !(fs::is_directory(dir, error) && fs::is_empty(dir, error)))
		throw index_error(
			dir + ": holds something other than a search index; not replacing it");
}

// Puts the finished index in place; an open reader of the old one keeps
// its files until it reopens.
void replace_index(const std::string &dir, const std::string &building_dir)
{
	std::string replaced = dir + REPLACED_SUFFIX;
	fs::remove_all(replaced);
	if (fs::exists(dir))
		fs::rename(dir, replaced);
	fs::rename(building_dir, dir);
	fs::remove_all(replaced);
}

// The source an index was built from and its stamp then; empty when there
// is no index. The whole index is checked first: an update or a skipped
// run must not report success over an index that cannot be read.
index_source source_of(const std::string &dir)
{
	index_source source;
	if (!is_index(dir))
		return source;
	std::string damage = index_damage_unless_known_whole(dir);
	if (!damage.empty())
		throw index_error(dir + ": the index there cannot be read (" + damage +
			"); build it anew with --rebuild");
	Xapian::Database db(dir);
	source.id = db.get_metadata(METADATA_SOURCE);
	source.stamp = db.get_metadata(METADATA_SOURCE_STAMP);
	return source;
}

// "LABEL N: reason" for each reason, most first.
std::vector<std::string> sums_by_reason(const std::map<std::string, size_t> &by_reason,
	const std::string &label)
{
	std::vector<std::pair<std::string, size_t>> sums(by_reason.begin(), by_reason.end());
	std::stable_sort(sums.begin(), sums.end(),
		[](const auto &a, const auto &b) { return a.second > b.second; });
	std::vector<std::string> lines;
	for (const auto &[reason, count] : sums)
		lines.push_back(label + " " + std::to_string(count) + ": " + reason);
	return lines;
}

}  // namespace

index_writer::index_writer(const std::string &dir, progress_sink progress,
	const index_source &source, bool rebuild, unsigned workers)
	: dir_(dir), building_dir_(dir + BUILDING_SUFFIX), lock_(dir), source_(source),
	  progress_(std::move(progress)), started_(std::chrono::steady_clock::now()),
	  last_report_(started_ - PROGRESS_INTERVAL), terms_(index_term_generator()), pool_(workers)
{
	check_replaceable(dir_);
	// A rebuild does not look at the old index, which may be damaged.
	index_source previous = rebuild ? index_source() : source_of(dir_);
	bool same_source = !rebuild && !source_.id.empty() && previous.id == source_.id;
	if (same_source && source_.stamps_documents)
		open_for_update();
	else if (same_source && !source_.stamp.empty() && previous.stamp == source_.stamp)
		source_current_ = true;
	else
		open_fresh();
}

void index_writer::open_fresh()
{
	std::error_code error;
	fs::remove_all(building_dir_, error);
	db_ = Xapian::WritableDatabase(building_dir_, Xapian::DB_CREATE | Xapian::DB_BACKEND_GLASS);
}

void index_writer::open_for_update()
{
	db_ = Xapian::WritableDatabase(dir_, Xapian::DB_OPEN);
	updating_ = true;
	load_known_documents();
	// Nothing reaches the disk before the whole update does.
	db_.begin_transaction();
}

void index_writer::load_known_documents()
{
	Xapian::ValueIterator url = db_.valuestream_begin(SLOT_URL);
	Xapian::ValueIterator stamp = db_.valuestream_begin(SLOT_STAMP);
	for (; url != db_.valuestream_end(SLOT_URL); ++url) {
		known_document &known = known_[*url];
		if (stamp != db_.valuestream_end(SLOT_STAMP) && stamp.get_docid() < url.get_docid())
			stamp.skip_to(url.get_docid());
		if (stamp != db_.valuestream_end(SLOT_STAMP) &&
			stamp.get_docid() == url.get_docid())
			known.stamp = *stamp;
	}
}

// A document read already is built here unless documents before it are
// still being built: handing it to a worker would cost more than building it.
void index_writer::add(corpus_doc &&doc)
{
	if (pool_.pending() > 0) {
		std::string where = doc.url;
		size_t bytes = doc.text.size();
		add_read(where, bytes,
			[doc = std::move(doc)](corpus_doc &out, std::string &) mutable {
				out = std::move(doc);
				return true;
			});
		return;
	}
	built_document built;
	built.where = doc.url;
	built.url = doc.url;
	built.cut = doc.cut;
	built.text_bytes = doc.title.size() + doc.text.size();
	built.doc = xapian_document(doc, terms_);
	store(std::move(built));
}

void index_writer::add_read(const std::string &where, size_t bytes, document_reader read)
{
	pool_.submit(where, bytes, std::move(read));
	store_built(false);
}

// In turn with the documents before it, so reports come in the order of
// the source.
void index_writer::skip(const std::string &where, const std::string &reason)
{
	if (pool_.pending() == 0) {
		store({where, reason, "", "", Xapian::Document()});
		return;
	}
	add_read(where, 0, [reason](corpus_doc &, std::string &why) {
		why = reason;
		return false;
	});
}

void index_writer::store_built(bool all)
{
	built_document built;
	while (pool_.next(built, all || pool_.full()))
		store(std::move(built));
}

void index_writer::store(built_document &&built)
{
	if (!built.reason.empty()) {
		++counts_.skipped;
		++skipped_by_reason_[built.reason];
		progress_(built.where + ": " + built.reason, progress_kind::skipped);
		return;
	}
	db_.replace_document(unique_url_term(built.url), built.doc);
	if (updating_) {
		auto known = known_.find(built.url);
		if (known != known_.end())
			known->second.seen = true;
	} else {
		flush_now_and_then(built.text_bytes);
	}
	++counts_.indexed;
	if (!built.cut.empty()) {
		++counts_.cut;
		++cut_by_reason_[built.cut];
		progress_(built.where + ": " + built.cut, progress_kind::skipped);
	}
	report_progress();
}

// Xapian holds a build's postings in memory until it commits (1.3 GB at
// the end of /usr/share/doc's 6,300 files): a new index, which no one reads
// before it is put in place, is committed every so often instead, which
// kept that build under 0.5 GB and took no longer. An update keeps its one
// transaction whole.
void index_writer::flush_now_and_then(size_t text_bytes)
{
	unflushed_bytes_ += text_bytes;
	if (unflushed_bytes_ < BUILD_FLUSH_BYTES)
		return;
	db_.commit();
	unflushed_bytes_ = 0;
}

const index_counts &index_writer::counts()
{
	store_built(true);
	return counts_;
}

bool index_writer::unchanged(const std::string &url, const std::string &stamp)
{
	auto known = known_.find(url);
	if (known == known_.end() || known->second.stamp != stamp)
		return false;
	known->second.seen = true;
	++counts_.unchanged;
	report_progress();
	return true;
}

// A walk over every document known: archives are few beside the files.
bool index_writer::unchanged_members(const std::string &prefix, const std::string &stamp)
{
	std::vector<known_document *> members;
	for (auto &[url, known] : known_) {
		if (url.compare(0, prefix.size(), prefix) != 0)
			continue;
		if (known.stamp != stamp)
			return false;
		members.push_back(&known);
	}
	for (known_document *member : members)
		member->seen = true;
	counts_.unchanged += members.size();
	report_progress();
	return !members.empty();
}

void index_writer::expect(size_t total)
{
	expected_ = total;
}

void index_writer::remove_unseen()
{
	for (const auto &[url, known] : known_) {
		if (known.seen)
			continue;
		db_.delete_document(unique_url_term(url));
		++counts_.removed;
	}
}

index_writer::~index_writer()
{
	if (finished_ || source_current_)
		return;
	try {
		if (updating_)
			db_.cancel_transaction();
		db_.close();
	} catch (const Xapian::Error &) {
		// Nothing was committed; the index stays as it was.
	}
	if (!updating_) {
		std::error_code ignored;
		fs::remove_all(building_dir_, ignored);
	}
}

index_counts index_writer::finish()
{
	store_built(true);
	if (source_current_) {
		counts_.unchanged = counts_.documents = Xapian::Database(dir_).get_doccount();
	} else {
		commit();
	}
	finished_ = true;
	double seconds = seconds_between(started_, std::chrono::steady_clock::now());
	char tail[160];
	std::snprintf(tail, sizeof tail, ": %lu documents in %.2f s, %.0f docs/s, in ",
		static_cast<unsigned long>(counts_.documents), seconds,
		seconds > 0 ? (counts_.indexed + counts_.unchanged) / seconds : 0.0);
	progress_(counts_line() + tail + dir_, progress_kind::summary);
	for (const std::string &line : skipped_lines())
		progress_(line, progress_kind::summary);
	for (const std::string &line : cut_lines())
		progress_(line, progress_kind::summary);
	return counts_;
}

void index_writer::commit()
{
	remove_unseen();
	if (updating_) {
		// The update's source is the one recorded; an update that changed
		// nothing writes nothing, sparing the disk its syncs.
		if (counts_.indexed + counts_.removed > 0)
			db_.commit_transaction();
		else
			db_.cancel_transaction();
		counts_.documents = db_.get_doccount();
		db_.close();
		remember_index_whole(dir_);
		return;
	}
	db_.set_metadata(METADATA_SOURCE, source_.id);
	db_.set_metadata(METADATA_SOURCE_STAMP, source_.stamp);
	db_.commit();
	counts_.documents = db_.get_doccount();
	db_.close();
	try {
		replace_index(dir_, building_dir_);
	} catch (const fs::filesystem_error &error) {
		throw index_error(dir_ + ": cannot put the new index in place (" +
			error.code().message() + ")");
	}
	remember_index_whole(dir_);
}

std::string index_writer::counts_line() const
{
	std::string cut = counts_.cut > 0 ? " (" + std::to_string(counts_.cut) + " cut short)" : "";
	return "indexed " + std::to_string(counts_.indexed) + cut + ", skipped " +
		std::to_string(counts_.skipped) + ", unchanged " +
		std::to_string(counts_.unchanged) + ", removed " + std::to_string(counts_.removed);
}

std::vector<std::string> index_writer::skipped_lines() const
{
	return sums_by_reason(skipped_by_reason_, "skipped");
}

std::vector<std::string> index_writer::cut_lines() const
{
	return sums_by_reason(cut_by_reason_, "cut short");
}

void index_writer::report_progress()
{
	auto now = std::chrono::steady_clock::now();
	if (now - last_report_ < PROGRESS_INTERVAL)
		return;
	last_report_ = now;
	double seconds = seconds_between(started_, now);
	size_t done = counts_.indexed + counts_.unchanged + counts_.skipped;
	double rate = seconds > 0 ? done / seconds : 0;
	char line[160];
	if (expected_ > 0 && done <= expected_)
		std::snprintf(line, sizeof line,
			"indexing: %lu/%lu (%.0f%%), %.0f docs/s, %.0f s left",
			static_cast<unsigned long>(done), static_cast<unsigned long>(expected_),
			100.0 * done / expected_, rate, rate > 0 ? (expected_ - done) / rate : 0.0);
	else
		std::snprintf(line, sizeof line, "indexing: %lu documents, %.0f docs/s",
			static_cast<unsigned long>(done), rate);
	progress_(line, progress_kind::running);
}

}  // namespace searchd
