// A few threads, shared by all serving threads, that take over parts of one
// request's reading of documents (a page of a thousand hits reads a
// thousand documents), each with an index folder of its own open at the
// revision the request searched, or on documents fetched from shards
// already, so a big page is spread over several cores.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <xapian.h>

namespace searchd {

class index_helpers {
public:
	// Helpers of the index folder at `path`.
	index_helpers(std::string path, unsigned count);
	~index_helpers();
	index_helpers(const index_helpers &) = delete;
	index_helpers &operator=(const index_helpers &) = delete;

	unsigned count() const { return static_cast<unsigned>(threads_.size()); }

	// Has `work(database, part, worker)` done for parts 1 to `parts` - 1
	// by the helpers, each on a database of `path` at the revision of
	// `searched`, while the caller does part 0 with `searched` itself, and
	// then any part no helper has started yet; returns once all are done.
	// With more parts than helpers, each takes another as it finishes one,
	// so a helper that starts late does less. `worker` tells the threads
	// apart (0 the caller, 1 to count() the helpers), so the work can keep
	// what it learns over the parts one thread takes. Tells for each part
	// whether it was done: a helper that cannot open that revision (the
	// index changed since) or whose work throws leaves its part to the
	// caller. Throws what the caller's own work threw. Work that reads no
	// index (`needs_database` false: documents fetched already) is handed
	// a helper's database unopened, and never left undone for want of one.
	using part_work = std::function<void(Xapian::Database &, unsigned part, unsigned worker)>;
	std::vector<bool> share(Xapian::Database &searched, unsigned parts, const part_work &work,
		bool needs_database = true);

private:
	struct request;
	struct task {
		request *from;
		unsigned part;
	};
	void serve(unsigned worker);
	bool work_at_revision(Xapian::Database &db, bool &open, request &from, unsigned part,
		unsigned worker);
	// Takes a part of `from` still in the queue out of it; false when none is.
	bool take_back(request &from, unsigned &part);

	std::string path_;
	// Guards the queue and `stopping_`; each request's own state has its lock.
	std::mutex lock_;
	std::condition_variable wake_;
	std::deque<task> queue_;
	bool stopping_ = false;
	std::vector<std::thread> threads_;
};

}  // namespace searchd
