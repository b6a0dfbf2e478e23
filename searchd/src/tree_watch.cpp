// inotify over every folder of a tree. New folders are watched when the
// next change is seen; a change inside one before its watch is in place is
// still found, because every update walks the whole tree.
#include "tree_watch.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "corpus.h"

namespace searchd {

namespace {

namespace fs = std::filesystem;

// Reduces inotify's events to one answer, that the tree changed, without keeping which path it
// was. follow_tree_changes() sets the watches, runs the first pass and then alternates between
// wait_for_change() and further passes. Events that arrive during a pass stay queued for the next
// wait. Each reported change is preceded by a new walk in watch_tree(), which picks up folders
// made since the last one.
const uint32_t WATCHED_EVENTS = IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
	IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_ONLYDIR;
const size_t EVENT_BUFFER = 64 * 1024;

bool is_hidden(const fs::path &path)
{
	std::string name = path.filename().string();
	return !name.empty() && name[0] == '.';
}

// Never below 0, since poll() takes a negative timeout as no limit.
int milliseconds_until(std::chrono::steady_clock::time_point deadline)
{
	auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
		deadline - std::chrono::steady_clock::now());
	return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

tree_watch::tree_watch(const std::string &root) : root_(root)
{
	inotify_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
	if (inotify_fd_ < 0)
		throw corpus_error(root_ + ": cannot watch (" + std::strerror(errno) + ")");
	watch_tree();
}

tree_watch::~tree_watch()
{
	close(inotify_fd_);
}

// Adding a watch twice keeps the one watch, so the whole tree is simply
// walked again.
void tree_watch::watch_tree()
{
	// Only the root must be watchable; a folder below it that cannot be watched does not stop the
	// walk.
	if (inotify_add_watch(inotify_fd_, root_.c_str(), WATCHED_EVENTS) < 0)
		throw corpus_error(root_ + ": cannot watch (" + std::strerror(errno) + ")");
	std::error_code error;
	fs::recursive_directory_iterator walk(root_, fs::directory_options::skip_permission_denied,
		error),
		end;
	for (; !error && walk != end; walk.increment(error)) {
		// Links are passed over because inotify would follow them out of the tree.
		if (walk->is_symlink(error) || !walk->is_directory(error))
			continue;
		if (is_hidden(walk->path()))
			walk.disable_recursion_pending();
		else
			inotify_add_watch(inotify_fd_, walk->path().c_str(), WATCHED_EVENTS);
	}
}

bool tree_watch::read_events()
{
	alignas(inotify_event) char buffer[EVENT_BUFFER];
	bool changed = false;
	for (;;) {
		// The descriptor is non-blocking, so the loop ends when the queue is empty.
		ssize_t length = read(inotify_fd_, buffer, sizeof buffer);
		if (length <= 0)
			return changed;
		for (char *at = buffer; at < buffer + length;) {
			const inotify_event *event = reinterpret_cast<const inotify_event *>(at);
			// An event about the watched folder itself has no name and counts as a change.
			bool hidden = event->len > 0 && event->name[0] == '.';
			// IN_IGNORED only reports that a watch has ended.
			if (!hidden && (event->mask & IN_IGNORED) == 0)
				changed = true;
			// `len` includes the padding after the name, so this lands on the next event.
			at += sizeof(inotify_event) + event->len;
		}
	}
}

bool tree_watch::wait_for_change(int stop_fd, std::chrono::milliseconds settle,
	std::chrono::milliseconds longest)
{
	pollfd fds[2] = {{stop_fd, POLLIN, 0}, {inotify_fd_, POLLIN, 0}};
	bool changed = false;
	auto give_up = std::chrono::steady_clock::time_point::max();
	for (;;) {
		// With `settle` 2 s and `longest` 30 s, a tree still changing after 29.5 s gets a timeout
		// of 500 ms.
		int timeout = changed
			? std::min(milliseconds_until(give_up), static_cast<int>(settle.count()))
			: -1;
		int ready = poll(fds, 2, timeout);
		if (ready < 0 && errno == EINTR)
			continue;
		if (ready < 0)
			throw corpus_error(root_ + ": cannot watch (" + std::strerror(errno) + ")");
		// Looked at first, so a stop wins over a pending change.
		if (fds[0].revents != 0)
			return false;
		if (ready == 0) {
			watch_tree();
			return true;
		}
		// `give_up` counts from the first change; later ones only restart the quiet period.
		if (read_events() && !changed) {
			changed = true;
			give_up = std::chrono::steady_clock::now() + longest;
		}
		// Needed because constant events never let poll() time out.
		if (changed && milliseconds_until(give_up) == 0) {
			watch_tree();
			return true;
		}
	}
}

int follow_tree_changes(const std::string &root, int stop_fd, std::chrono::milliseconds settle,
	std::chrono::milliseconds longest, const std::function<int(bool first)> &pass)
{
	tree_watch watch(root);
	int status = pass(true);
	while (watch.wait_for_change(stop_fd, settle, longest))
		status = pass(false);
	return status;
}

}  // namespace searchd
