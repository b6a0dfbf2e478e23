// Xapian documents built from corpus documents on worker threads. Reading
// a file, decoding and parsing it and generating its terms take much of an
// index build, and run here beside the one thread that writes the index.
// Results come back in the order their jobs went in, so a build holds the
// same documents under the same numbers whatever the number of workers.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <xapian.h>

#include "corpus.h"

namespace searchd {

// One job's outcome: a document, or why its input could not be read.
struct built_document {
	std::string where;
	std::string reason;  // empty when `doc` was built
	std::string cut;  // why its text stops short, when it does
	std::string url;
	Xapian::Document doc;
	size_t text_bytes = 0;  // of the title and text `doc` was built from
};

// The Xapian document the index holds for `doc`: title and text indexed
// with stemming and positions, the URL as its unique term, the fields in
// value slots and the document record. Makes title and text valid UTF-8.
Xapian::Document xapian_document(corpus_doc &doc, Xapian::TermGenerator &terms);

// A term generator as every index document is made with.
Xapian::TermGenerator index_term_generator();

// Workers for a build on this machine: enough to keep the writing thread
// busy, none on a single core.
unsigned default_build_workers();

class document_pool {
public:
	// With no workers each job runs at once on the submitting thread.
	explicit document_pool(unsigned workers);
	// Drops the jobs not yet run and joins the workers.
	~document_pool();
	document_pool(const document_pool &) = delete;
	document_pool &operator=(const document_pool &) = delete;

	// `bytes`: about how much input the job reads.
	void submit(const std::string &where, size_t bytes, corpus_sink::document_reader read);
	// Takes the oldest job's result: false when it is not done and `wait` is
	// false, or when no job is left. Rethrows what the job threw.
	bool next(built_document &out, bool wait);
	// Jobs submitted whose results were not taken yet.
	size_t pending() const { return pending_; }
	// Whether the submitter is to wait for the oldest job before the next:
	// the pending jobs keep the workers going through a moment without the
	// processor, within a bound on what they hold.
	bool full() const
	{
		return pending_ > JOBS_PER_WORKER * workers_wanted_ || pending_bytes_ > BYTES_MAX;
	}

private:
	static const size_t JOBS_PER_WORKER = 64;
	static const size_t BYTES_MAX = 256 << 20;

	struct job {
		size_t bytes = 0;
		corpus_sink::document_reader read;
		built_document result;
		std::exception_ptr failure;
		bool done = false;
	};

	static void run(job &work, Xapian::TermGenerator &terms);
	void start_workers();
	void work();

	// mutex_ guards jobs_, taken_ and stopping_ and every job's `done`;
	// a job taken by a worker is touched by that worker alone until done,
	// and popped by the submitter only once done. Workers wait on
	// work_ready_, the submitter on result_ready_.
	std::mutex mutex_;
	std::condition_variable work_ready_;
	std::condition_variable result_ready_;
	std::deque<job> jobs_;  // a deque: a job stays in place while others come and go
	size_t taken_ = 0;  // jobs_[0, taken_) are run or running
	bool stopping_ = false;
	size_t pending_ = 0;  // the submitting thread's own counts
	size_t pending_bytes_ = 0;
	unsigned workers_wanted_;
	Xapian::TermGenerator terms_;  // without workers
	std::vector<std::thread> workers_;
};

}  // namespace searchd
