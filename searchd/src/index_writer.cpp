// Index building: Xapian documents from corpus documents, with a progress
// line at most once a second on long inputs.
#include "index_writer.h"

#include <cstdio>
#include <filesystem>

#include "index_schema.h"

namespace searchd {

namespace {

const std::chrono::seconds PROGRESS_INTERVAL(1);

double seconds_between(std::chrono::steady_clock::time_point from,
	std::chrono::steady_clock::time_point to)
{
	return std::chrono::duration<double>(to - from).count();
}

const char BUILDING_SUFFIX[] = ".building";
const char REPLACED_SUFFIX[] = ".replaced";

// Only an index (or nothing, or an empty folder) may be replaced: the
// folder named could as well be someone's documents.
void check_replaceable(const std::string &dir)
{
	namespace fs = std::filesystem;
	std::error_code error;
	if (!fs::exists(dir, error))
		return;
	bool is_index = fs::exists(fs::path(dir) / "iamglass", error) ||
		fs::exists(fs::path(dir) / "iamchert", error);
	if (!is_index && !(fs::is_directory(dir, error) && fs::is_empty(dir, error)))
		throw index_error(
			dir + ": holds something other than a search index; not replacing it");
}

Xapian::WritableDatabase open_fresh(const std::string &dir, const std::string &building_dir)
{
	check_replaceable(dir);
	std::filesystem::path parent = std::filesystem::absolute(dir).parent_path();
	std::error_code error;
	std::filesystem::create_directories(parent, error);
	if (error)
		throw index_error(parent.string() + ": " + error.message());
	std::filesystem::remove_all(building_dir, error);
	return Xapian::WritableDatabase(building_dir, Xapian::DB_CREATE | Xapian::DB_BACKEND_GLASS);
}

// Puts the finished index in place; an open reader of the old one keeps
// its files until it reopens.
void replace_index(const std::string &dir, const std::string &building_dir)
{
	namespace fs = std::filesystem;
	std::string replaced = dir + REPLACED_SUFFIX;
	fs::remove_all(replaced);
	if (fs::exists(dir))
		fs::rename(dir, replaced);
	fs::rename(building_dir, dir);
	fs::remove_all(replaced);
}

}  // namespace

index_writer::index_writer(const std::string &dir, progress_sink progress)
	: dir_(dir), building_dir_(dir + BUILDING_SUFFIX), progress_(std::move(progress)),
	  db_(open_fresh(dir_, building_dir_)), started_(std::chrono::steady_clock::now()),
	  last_report_(started_)
{
	terms_.set_stemmer(Xapian::Stem(STEM_LANGUAGE));
	terms_.set_stemming_strategy(Xapian::TermGenerator::STEM_SOME);
}

void index_writer::add(corpus_doc &&doc)
{
	Xapian::Document xdoc;
	terms_.set_document(xdoc);
	terms_.index_text(doc.title, 1, PREFIX_TITLE);
	terms_.index_text(doc.title, TITLE_WEIGHT);
	terms_.increase_termpos();
	terms_.index_text(doc.text);
	std::string unique = unique_url_term(doc.url);
	xdoc.add_boolean_term(unique);
	xdoc.add_value(SLOT_URL, doc.url);
	xdoc.add_value(SLOT_TITLE, doc.title);
	xdoc.add_value(SLOT_TIE_KEY, tie_key(doc.url));
	xdoc.set_data(document_record(doc.url, doc.title, doc.text));
	db_.replace_document(unique, xdoc);
	++added_;
	if (std::chrono::steady_clock::now() - last_report_ >= PROGRESS_INTERVAL)
		report_progress(std::nullopt);
}

index_writer::~index_writer()
{
	if (finished_)
		return;
	try {
		db_.close();
	} catch (const Xapian::Error &) {
		// The folder goes anyway.
	}
	std::error_code ignored;
	std::filesystem::remove_all(building_dir_, ignored);
}

Xapian::doccount index_writer::finish()
{
	db_.commit();
	Xapian::doccount count = db_.get_doccount();
	db_.close();
	try {
		replace_index(dir_, building_dir_);
	} catch (const std::filesystem::filesystem_error &error) {
		throw index_error(dir_ + ": cannot put the new index in place (" +
			error.code().message() + ")");
	}
	finished_ = true;
	report_progress(count);
	return count;
}

void index_writer::report_progress(std::optional<Xapian::doccount> final_count)
{
	auto now = std::chrono::steady_clock::now();
	last_report_ = now;
	double seconds = seconds_between(started_, now);
	double rate = seconds > 0 ? added_ / seconds : 0;
	char line[160];
	if (final_count)
		std::snprintf(line, sizeof line,
			"indexed %lu documents (%lu distinct URLs) in %.2f s, %.0f docs/s, into ",
			static_cast<unsigned long>(added_),
			static_cast<unsigned long>(*final_count), seconds, rate);
	else
		std::snprintf(line, sizeof line, "indexing: %lu documents, %.0f docs/s",
			static_cast<unsigned long>(added_), rate);
	progress_(final_count ? line + dir_ : std::string(line), final_count.has_value());
}

}  // namespace searchd
