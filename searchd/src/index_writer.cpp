// Index building: Xapian documents from corpus documents, with a progress
// line at most once a second on long inputs.
#include "index_writer.h"

#include <cstdio>
#include <filesystem>

#include "index_schema.h"

namespace searchd {

namespace {

const std::chrono::seconds PROGRESS_INTERVAL(1);

double seconds_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to)
{
	return std::chrono::duration<double>(to - from).count();
}

Xapian::WritableDatabase open_fresh(const std::string &dir)
{
	std::filesystem::path parent = std::filesystem::absolute(dir).parent_path();
	std::error_code error;
	std::filesystem::create_directories(parent, error);
	if (error)
		throw Xapian::DatabaseCreateError(parent.string() + ": " + error.message());
	return Xapian::WritableDatabase(dir, Xapian::DB_CREATE_OR_OVERWRITE | Xapian::DB_BACKEND_GLASS);
}

}  // namespace

index_writer::index_writer(const std::string &dir, progress_sink progress)
	: dir_(dir), progress_(std::move(progress)), db_(open_fresh(dir)),
	  started_(std::chrono::steady_clock::now()), last_report_(started_)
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
	xdoc.set_data(std::move(doc.text));
	db_.replace_document(unique, xdoc);
	++added_;
	if (std::chrono::steady_clock::now() - last_report_ >= PROGRESS_INTERVAL)
		report_progress(false);
}

Xapian::doccount index_writer::finish()
{
	db_.commit();
	report_progress(true);
	return db_.get_doccount();
}

void index_writer::report_progress(bool final)
{
	auto now = std::chrono::steady_clock::now();
	last_report_ = now;
	double seconds = seconds_between(started_, now);
	double rate = seconds > 0 ? added_ / seconds : 0;
	char line[160];
	if (final)
		std::snprintf(line, sizeof line, "indexed %lu documents (%lu distinct URLs) in %.2f s, %.0f docs/s, into ",
		              static_cast<unsigned long>(added_), static_cast<unsigned long>(db_.get_doccount()),
		              seconds, rate);
	else
		std::snprintf(line, sizeof line, "indexing: %lu documents, %.0f docs/s",
		              static_cast<unsigned long>(added_), rate);
	progress_(final ? line + dir_ : std::string(line), final);
}

}  // namespace searchd
