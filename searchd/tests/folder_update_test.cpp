// An index of a folder brought up to date in place, reading only what
// changed, must hold exactly what a rebuild of the same folder holds: the
// same documents (URL, title, stored text) and the same ranked answers,
// after every round of random writes, rewrites and removals. Under a watch,
// a file swapped for a link or a FIFO after it was listed is neither
// followed nor waited on.
#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <random>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>

#include "index_schema.h"
#include "index_writer.h"
#include "searchd_fixture.h"
#include "tree_watch.h"

namespace {

namespace fs = std::filesystem;

// Checks the updating of an index in place from two sides. The first test changes one tree at
// random, indexes it both onto a kept index and as a rebuild, and compares the stored documents
// and ranked answers of the two. The second runs follow_tree_changes on its own thread, where each
// pass indexes through a sink that swaps files during the walk, while the test thread writes files
// and polls for the outcome. What the threads share is atomic or guarded by a mutex, and the
// watcher is stopped through an eventfd before it is joined.
const std::vector<std::string> WORDS = {"amber", "birch", "cedar", "delta", "ember", "fjord",
	"grove", "heath", "inlet", "juniper", "knoll", "larch"};
const int ROUNDS = 30;
// Few enough that random picks soon land on files that exist, which is what produces rewrites and
// removals.
const int FILE_NAMES = 16;

using stored_document = std::tuple<std::string, std::string, std::string>;

// The empty term's posting list runs over every document. Sorting takes document numbers out of
// the comparison, since an updated index may number its documents differently from a rebuilt one.
std::vector<stored_document> documents_of(const std::string &index)
{
	Xapian::Database db(index);
	std::vector<stored_document> docs;
	for (auto it = db.postlist_begin(""); it != db.postlist_end(""); ++it) {
		searchd::document_fields fields = searchd::fields_of(db.get_document(*it));
		docs.emplace_back(fields.url, fields.title, fields.text);
	}
	std::sort(docs.begin(), docs.end());
	return docs;
}

// Left in ranked order, so documents of equal score must come out in the same order too. The limit
// of 100 is above the 16 possible files, so no hit is cut off.
std::vector<std::string> ranked_urls(const std::string &index, const std::string &words)
{
	std::vector<std::string> urls;
	for (const auto &hit : searchd::search_index(index).search(words, 0, 100).hits)
		urls.push_back(hit.url);
	return urls;
}

// Both kinds of run use the same source and differ only in the rebuild flag. The counts come from
// finish, and the writer is gone on return, so callers can open the index.
searchd::index_counts index_tree(const std::string &tree, const std::string &index, bool rebuild)
{
	searchd::index_source source{"files " + tree, "", true};
	searchd::index_writer writer(
		index, [](const std::string &, searchd::progress_kind) {}, source, rebuild);
	searchd::read_text_tree(tree, "", writer);
	return writer.finish();
}

// The number alone fixes folder and kind, so a repeated number means the same file: 7 is always
// sub/7.md and 6 is 6.txt.
std::string file_name(int number)
{
	const char *kinds[] = {".txt", ".md", ".html"};
	return (number % 2 ? "sub/" : "") + std::to_string(number) + kinds[number % 3];
}

std::string random_content(std::mt19937 &random, const std::string &name)
{
	std::string words;
	for (size_t n = 1 + random() % 6; n > 0; --n)
		words += WORDS[random() % WORDS.size()] + " ";
	if (name.find(".html") != std::string::npos)
		return "<title>" + words + "</title><p>" + words + WORDS[random() % WORDS.size()];
	return words + "\n" + WORDS[random() % WORDS.size()];
}

TEST(FolderUpdate, HoldsWhatARebuildHoldsAfterEveryRoundOfRandomChanges)
{
	searchd_test::scratch_dir dir;
	std::string tree = searchd::text_tree_root(dir.path()) + "/tree";
	fs::create_directories(tree + "/sub");
	// The fixed seed makes every run apply the same changes, so the round named in a failure can
	// be reproduced.
	std::mt19937 random(18);
	// Every rewrite gets a time of its own, as a later write has.
	auto written_at = fs::file_time_type::clock::now() - std::chrono::hours(24);
	for (int round = 0; round < ROUNDS; ++round) {
		for (int change = 1 + random() % 4; change > 0; --change) {
			std::string path = tree + "/" + file_name(random() % FILE_NAMES);
			// A file that exists is removed one time in three and otherwise rewritten; one that
			// does not exist is always written.
			if (fs::exists(path) && random() % 3 == 0) {
				fs::remove(path);
				continue;
			}
			searchd_test::write_file(path, random_content(random, path));
			// One second per write, at most 4 * 30 = 120 in all, so times starting a day back
			// never reach the present. Without this, two quick writes of equal length could end up
			// with the same time and size.
			written_at += std::chrono::seconds(1);
			fs::last_write_time(path, written_at);
		}
		searchd::index_counts updated = index_tree(tree, dir.path("updated"), false);
		searchd::index_counts rebuilt = index_tree(tree, dir.path("rebuilt"), true);
		ASSERT_EQ(updated.documents, rebuilt.documents) << "round " << round;
		// Each file is either read again or kept: with nine files of which two changed, 2 + 7 must
		// equal the 9 that the rebuild read.
		EXPECT_EQ(updated.indexed + updated.unchanged, rebuilt.indexed)
			<< "round " << round;
		ASSERT_EQ(documents_of(dir.path("updated")), documents_of(dir.path("rebuilt")))
			<< "round " << round;
		for (int query = 0; query < 4; ++query) {
			std::string words = WORDS[random() % WORDS.size()];
			if (query % 2 != 0)
				words += " OR " + WORDS[random() % WORDS.size()];
			ASSERT_EQ(ranked_urls(dir.path("updated"), words),
				ranked_urls(dir.path("rebuilt"), words))
				<< "round " << round << ": " << words;
		}
	}
}

// Waits, a bounded time, for `done`.
bool eventually(const std::function<bool()> &done)
{
	// 500 waits of 20 ms give about ten seconds, besides the time the checks take.
	for (int attempt = 0; attempt < 500; ++attempt) {
		if (done())
			return true;
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	return done();
}

TEST(FolderWatch, PassesOverAFileSwappedForALinkOrAFifoAndGoesOnWatching)
{
	searchd_test::scratch_dir dir;
	std::string tree = searchd::text_tree_root(dir.path()) + "/tree";
	fs::create_directories(tree);
	std::string secret = dir.path("secret");
	searchd_test::write_file(secret, "secretword outside the tree");
	searchd_test::write_file(tree + "/kept.txt", "kept words");
	auto path = [&](const char *name) { return tree + "/" + name; };
	std::map<std::string, std::function<void()>> swaps = {
		{"link.txt",
			[&] {
				fs::remove(path("link.txt"));
				fs::create_symlink(secret, path("link.txt"));
			}},
		{"fifo.txt",
			[&] {
				fs::remove(path("fifo.txt"));
				// A failed ASSERT returns only from this lambda, not from the test.
				ASSERT_EQ(mkfifo(path("fifo.txt").c_str(), 0644), 0);
			}},
	};
	std::string index = dir.path("index");
	std::mutex lock;  // guards `skipped`, which passes fill
	std::vector<std::string> skipped;
	std::atomic<int> passes{0};
	std::atomic<bool> leaked{false};
	// Opens the index anew on each call, so it sees what the latest finished pass wrote.
	auto hits = [&](const std::string &words) {
		return searchd::search_index(index).search(words, 0, 10).hits.size();
	};
	auto pass = [&](bool) {
		searchd::index_source source{"files " + tree, "", true};
		searchd::index_writer writer(
			index,
			[&](const std::string &line, searchd::progress_kind kind) {
				std::lock_guard<std::mutex> hold(lock);
				if (kind == searchd::progress_kind::skipped)
					skipped.push_back(line);
			},
			source, false);
		// Stands between the reader and the writer, so a swap happens after the file was listed.
		// finish is still called on the writer itself, and before the searches, which need its
		// result.
		searchd_test::swapping_sink swapping(writer, swaps);
		searchd::read_text_tree(tree, "", swapping);
		writer.finish();
		// A later pass would take out what a link let in: look after each.
		if (hits("secretword") > 0 || hits("listed") > 0)
			leaked = true;
		// Raised last, so whoever sees the count knows that the pass was finished and checked for
		// leaks.
		++passes;
		return 0;
	};
	auto reported = [&](const std::string &line) {
		std::lock_guard<std::mutex> hold(lock);
		return std::find(skipped.begin(), skipped.end(), line) != skipped.end();
	};
	int stop_fd = eventfd(0, EFD_CLOEXEC);
	ASSERT_GE(stop_fd, 0);
	std::thread watching([&] {
		searchd::follow_tree_changes(tree, stop_fd, std::chrono::milliseconds(50),
			std::chrono::milliseconds(500), pass);
	});
	// Were the FIFO opened for reading and waiting for a writer, this lets
	// the open return, so that the test fails rather than hangs. (Opened
	// without waiting, it is open for microseconds only.)
	std::atomic<bool> done{false}, waited_on{false};
	std::thread unblock([&] {
		while (!done) {
			// A non-blocking open for writing succeeds on a FIFO only while some reader has it
			// open. Before the swap the path is a regular file, which opens too, hence the check
			// of its type.
			int fd = open(path("fifo.txt").c_str(), O_WRONLY | O_NONBLOCK);
			struct stat info {};
			if (fd >= 0 && fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode))
				waited_on = true;
			if (fd >= 0)
				close(fd);
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
		}
	});
	// The first pass must be over before the files to be swapped are written, so that they arrive
	// as changes under the watch.
	EXPECT_TRUE(eventually([&] { return passes >= 1; }));
	searchd_test::write_file(path("link.txt"), "link listed words");
	searchd_test::write_file(path("fifo.txt"), "fifo listed words");
	EXPECT_TRUE(eventually([&] {
		return reported(path("link.txt") +
			       ": replaced by a symbolic link since it was listed, left out") &&
			reported(path("fifo.txt") +
				": replaced or changed since it was listed, left for the next run");
	})) << "each swap seen as such";
	searchd_test::write_file(path("later.txt"), "later words");
	EXPECT_TRUE(eventually([&] { return hits("later") == 1; })) << "still watching";
	EXPECT_FALSE(leaked) << "a pass indexed what a link or FIFO put in a file's place";
	EXPECT_FALSE(waited_on) << "a pass waited for a FIFO's writer";
	EXPECT_EQ(hits("kept"), 1u);
	// An eventfd takes writes of eight bytes, hence the 64-bit value; the write makes the
	// descriptor readable.
	uint64_t one = 1;
	ASSERT_EQ(write(stop_fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
	watching.join();
	// Set only after the watcher has ended: until then a pass might still be held in opening the
	// FIFO, and only the other thread could release it.
	done = true;
	unblock.join();
	close(stop_fd);
}

}  // namespace
