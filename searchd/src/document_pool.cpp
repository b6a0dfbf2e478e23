// Document building on worker threads, and what one index document holds.
#include "document_pool.h"

#include <algorithm>

#include "document_text.h"
#include "index_schema.h"
#include "text/text_util.h"

namespace searchd {

namespace {

// The writing thread is the slower side beyond this many.
const unsigned BUILD_WORKERS_MAX = 3;

}  // namespace

Xapian::TermGenerator index_term_generator()
{
	Xapian::TermGenerator terms;
	terms.set_stemmer(Xapian::Stem(STEM_LANGUAGE));
	terms.set_stemming_strategy(Xapian::TermGenerator::STEM_SOME);
	return terms;
}

Xapian::Document xapian_document(corpus_doc &doc, Xapian::TermGenerator &terms)
{
	// Pages show titles and stored text as UTF-8, whatever a source held
	// (a file's name stands in for a missing title, and names are bytes).
	make_valid_utf8(doc.title);
	make_valid_utf8(doc.text);
	make_valid_utf8(doc.author);
	// Nor do they show controls (a NUL in a first line would end the title).
	blank_control_characters(doc.title);
	blank_control_characters(doc.author);
	blank_control_characters(doc.text);
	Xapian::Document xdoc;
	terms.set_document(xdoc);
	terms.index_text(doc.title, 1, PREFIX_TITLE);
	terms.index_text(doc.title, TITLE_WEIGHT);
	terms.increase_termpos();
	if (!doc.author.empty()) {
		terms.index_text(doc.author, 1, PREFIX_AUTHOR);
		terms.index_text(doc.author);
		terms.increase_termpos();
	}
	terms.index_text(doc.text);
	// The generator lets go of the document, which may go to another thread.
	terms.set_document(Xapian::Document());
	xdoc.add_boolean_term(unique_url_term(doc.url));
	// The title is in the record alone: each value is one more read and
	// one more message for a shard server sending the document.
	xdoc.add_value(SLOT_URL, doc.url);
	xdoc.add_value(SLOT_TIE_KEY, tie_key(doc.url));
	if (!doc.stamp.empty())
		xdoc.add_value(SLOT_STAMP, doc.stamp);
	xdoc.set_data(document_record(doc.url, doc.title, doc.text));
	return xdoc;
}

unsigned default_build_workers()
{
	unsigned cores = std::thread::hardware_concurrency();
	return cores <= 1 ? 0 : std::min(cores - 1, BUILD_WORKERS_MAX);
}

document_pool::document_pool(unsigned workers)
	: workers_wanted_(workers), terms_(index_term_generator())
{
}

// At the first job, so that a run with nothing to read starts no thread.
void document_pool::start_workers()
{
	// The parsers set up their shared tables once, before any thread uses them.
	prepare_document_parsers();
	for (unsigned i = 0; i < workers_wanted_; ++i)
		workers_.emplace_back([this] { work(); });
}

document_pool::~document_pool()
{
	{
		std::lock_guard<std::mutex> lock(mutex_);
		stopping_ = true;
	}
	work_ready_.notify_all();
	for (std::thread &worker : workers_)
		worker.join();
}

void document_pool::run(job &work, Xapian::TermGenerator &terms)
{
	try {
		corpus_doc doc;
		if (!work.read(doc, work.result.reason)) {
			if (work.result.reason.empty())
				work.result.reason = "cannot be read";
			return;
		}
		work.result.reason.clear();
		work.result.url = doc.url;
		work.result.cut = doc.cut;
		work.result.text_bytes = doc.title.size() + doc.text.size();
		work.result.doc = xapian_document(doc, terms);
	} catch (...) {
		work.failure = std::current_exception();
	}
	work.read = nullptr;  // what it captured goes with it
}

void document_pool::work()
{
	Xapian::TermGenerator terms = index_term_generator();
	std::unique_lock<std::mutex> lock(mutex_);
	for (;;) {
		work_ready_.wait(lock, [this] { return stopping_ || taken_ < jobs_.size(); });
		if (stopping_)
			return;
		job &next = jobs_[taken_++];
		lock.unlock();
		run(next, terms);
		lock.lock();
		next.done = true;
		result_ready_.notify_one();
	}
}

void document_pool::submit(const std::string &where, size_t bytes,
	corpus_sink::document_reader read)
{
	++pending_;
	pending_bytes_ += bytes;
	if (workers_.empty() && workers_wanted_ > 0)
		start_workers();
	if (workers_.empty()) {
		jobs_.emplace_back();
		jobs_.back().bytes = bytes;
		jobs_.back().read = std::move(read);
		jobs_.back().result.where = where;
		run(jobs_.back(), terms_);
		jobs_.back().done = true;
		return;
	}
	{
		std::lock_guard<std::mutex> lock(mutex_);
		jobs_.emplace_back();
		jobs_.back().bytes = bytes;
		jobs_.back().read = std::move(read);
		jobs_.back().result.where = where;
	}
	work_ready_.notify_one();
}

bool document_pool::next(built_document &out, bool wait)
{
	std::unique_lock<std::mutex> lock(mutex_);
	if (jobs_.empty())
		return false;
	if (wait)
		result_ready_.wait(lock, [this] { return jobs_.front().done; });
	if (!jobs_.front().done)
		return false;
	job finished = std::move(jobs_.front());
	jobs_.pop_front();
	if (taken_ > 0)
		--taken_;
	lock.unlock();
	--pending_;
	pending_bytes_ -= finished.bytes;
	if (finished.failure)
		std::rethrow_exception(finished.failure);
	out = std::move(finished.result);
	return true;
}

}  // namespace searchd
