// The helper threads and their hand-over of parts of a request.
#include "index_helpers.h"

#include <algorithm>
#include <exception>

namespace searchd {

// One call of share(): what every part needs, and how many are still out.
struct index_helpers::request {
	std::string uuid;
	Xapian::rev revision;
	bool needs_database;
	const part_work *work;
	// Guards `done` and `left`; held while `finished` is signalled, so the
	// caller cannot see the last part done and drop the request before.
	std::mutex lock;
	std::condition_variable finished;
	std::vector<bool> done;
	unsigned left;
};

namespace {

bool is_at(const Xapian::Database &db, const std::string &uuid, Xapian::rev revision)
{
	return db.get_uuid() == uuid && db.get_revision() == revision;
}

}  // namespace

index_helpers::index_helpers(std::string path, unsigned count) : path_(std::move(path))
{
	for (unsigned worker = 1; worker <= count; ++worker)
		threads_.emplace_back([this, worker] { serve(worker); });
}

index_helpers::~index_helpers()
{
	{
		std::lock_guard<std::mutex> hold(lock_);
		stopping_ = true;
	}
	wake_.notify_all();
	for (std::thread &thread : threads_)
		thread.join();
}

std::vector<bool> index_helpers::share(Xapian::Database &searched, unsigned parts,
	const part_work &work, bool needs_database)
{
	request shared;
	shared.needs_database = needs_database;
	if (needs_database) {
		shared.uuid = searched.get_uuid();
		shared.revision = searched.get_revision();
	}
	shared.work = &work;
	shared.done.assign(parts, false);
	shared.left = parts - 1;
	{
		std::lock_guard<std::mutex> hold(lock_);
		for (unsigned part = 1; part < parts; ++part)
			queue_.push_back({&shared, part});
	}
	wake_.notify_all();
	std::exception_ptr failure;
	try {
		work(searched, 0, 0);
	} catch (...) {
		failure = std::current_exception();
	}
	// Parts no helper has taken yet are the caller's again, one at a time:
	// with every helper busy for other requests it does them itself
	// rather than wait.
	for (unsigned part; take_back(shared, part);) {
		bool done = false;
		if (!failure) {
			try {
				work(searched, part, 0);
				done = true;
			} catch (...) {
				failure = std::current_exception();
			}
		}
		std::lock_guard<std::mutex> hold(shared.lock);
		shared.done[part] = done;
		--shared.left;
	}
	// The helpers hold the request until their parts are done, even when
	// the caller's own work failed.
	std::unique_lock<std::mutex> hold(shared.lock);
	shared.finished.wait(hold, [&] { return shared.left == 0; });
	if (failure)
		std::rethrow_exception(failure);
	shared.done[0] = true;
	return shared.done;
}

bool index_helpers::take_back(request &from, unsigned &part)
{
	std::lock_guard<std::mutex> hold(lock_);
	auto at = std::find_if(queue_.begin(), queue_.end(),
		[&](const task &t) { return t.from == &from; });
	if (at == queue_.end())
		return false;
	part = at->part;
	queue_.erase(at);
	return true;
}

// Does the part on the helper's database at the revision asked for:
// reopened, else opened anew, when it is at another; false, the part
// undone, when that revision cannot be reached.
bool index_helpers::work_at_revision(Xapian::Database &db, bool &open, request &from, unsigned part,
	unsigned worker)
{
	if (open && !is_at(db, from.uuid, from.revision))
		db.reopen();
	if (!open || !is_at(db, from.uuid, from.revision)) {
		db = Xapian::Database(path_);
		open = true;
	}
	if (!is_at(db, from.uuid, from.revision))
		return false;
	(*from.work)(db, part, worker);
	return true;
}

// Takes parts off the queue until the helpers stop.
void index_helpers::serve(unsigned worker)
{
	Xapian::Database db;
	bool open = false;
	for (;;) {
		task next;
		{
			std::unique_lock<std::mutex> hold(lock_);
			wake_.wait(hold, [&] { return stopping_ || !queue_.empty(); });
			if (queue_.empty())
				return;
			next = queue_.front();
			queue_.pop_front();
		}
		request &from = *next.from;
		bool done = false;
		try {
			if (from.needs_database) {
				done = work_at_revision(db, open, from, next.part, worker);
			} else {
				(*from.work)(db, next.part, worker);
				done = true;
			}
		} catch (...) {  // left to the caller, which meets the failure itself
			open = false;
		}
		std::lock_guard<std::mutex> hold(from.lock);
		from.done[next.part] = done;
		if (--from.left == 0)
			from.finished.notify_all();
	}
}

}  // namespace searchd
