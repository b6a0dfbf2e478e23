// Watches a tree of folders with inotify so that `index --watch` can bring
// the index up to date soon after a file is written, moved or removed.
// Hidden folders are left out, as the reader leaves them out. Only tells
// that something changed; the index update itself walks the tree again.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace searchd {

class tree_watch {
public:
	// Watches every folder under `root`; throws corpus_error when inotify
	// cannot be had.
	explicit tree_watch(const std::string &root);
	~tree_watch();
	tree_watch(const tree_watch &) = delete;
	tree_watch &operator=(const tree_watch &) = delete;

	// Waits until something in the tree changed and then stayed quiet for
	// `settle` (or went on changing for `longest`): true; false as soon as
	// `stop_fd` is readable.
	bool wait_for_change(int stop_fd, std::chrono::milliseconds settle,
		std::chrono::milliseconds longest);

private:
	void watch_tree();
	// Reads the pending events; true when one was about the tree's content.
	bool read_events();

	std::string root_;
	int inotify_fd_ = -1;
};

// Runs `pass` (told whether it is the first), then again after each change
// of the tree at `root` that then stayed quiet for `settle` (or went on for
// `longest`), until `stop_fd` is readable; what the last pass returned. The
// tree is watched from before the first pass, so no change made during it
// is missed.
int follow_tree_changes(const std::string &root, int stop_fd, std::chrono::milliseconds settle,
	std::chrono::milliseconds longest, const std::function<int(bool first)> &pass);

}  // namespace searchd
