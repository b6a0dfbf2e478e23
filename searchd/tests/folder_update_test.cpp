// An index of a folder brought up to date in place, reading only what
// changed, must hold exactly what a rebuild of the same folder holds: the
// same documents (URL, title, stored text) and the same ranked answers,
// after every round of random writes, rewrites and removals.
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <tuple>

#include "index_schema.h"
#include "index_writer.h"
#include "searchd_fixture.h"

namespace {

namespace fs = std::filesystem;

// Few words, so that documents share them and most queries have several hits to rank.
const std::vector<std::string> WORDS = {"amber", "birch", "cedar", "delta", "ember", "fjord",
	"grove", "heath", "inlet", "juniper", "knoll", "larch"};
const int ROUNDS = 30;
// Few names, so that random changes often hit a file that already exists.
const int FILE_NAMES = 16;

using stored_document = std::tuple<std::string, std::string, std::string>;

// Reads the stored fields straight from the database. The result is sorted because the same
// document may have different ids in the two indexes.
std::vector<stored_document> documents_of(const std::string &index)
{
	Xapian::Database db(index);
	std::vector<stored_document> docs;
	for (auto it = db.postlist_begin(""); it != db.postlist_end(""); ++it) {
		Xapian::Document doc = db.get_document(*it);
		docs.emplace_back(doc.get_value(searchd::SLOT_URL),
			doc.get_value(searchd::SLOT_TITLE), doc.get_data());
	}
	std::sort(docs.begin(), docs.end());
	return docs;
}

// Keeps the hits in the order the search gives them, so a change of rank counts as a difference.
// The tree holds at most 16 files, well under 100.
std::vector<std::string> ranked_urls(const std::string &index, const std::string &words)
{
	std::vector<std::string> urls;
	for (const auto &hit : searchd::search_index(index).search(words, 0, 100).hits)
		urls.push_back(hit.url);
	return urls;
}

// The writer is itself the sink that the reader fills; finish comes last and gives the counts.
// Both indexes are made here, differing only in path and the rebuild flag.
searchd::index_counts index_tree(const std::string &tree, const std::string &index, bool rebuild)
{
	searchd::index_source source{"files " + tree, "", true};
	searchd::index_writer writer(
		index, [](const std::string &, searchd::progress_kind) {}, source, rebuild);
	searchd::read_text_tree(tree, "", writer);
	return writer.finish();
}

// The number alone fixes folder and ending: 7 is odd and leaves 1 by 3, so it is "sub/7.md".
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
	// A fixed seed repeats the same changes on every run.
	std::mt19937 random(18);
	// Every rewrite gets a time of its own, as a later write has.
	auto written_at = fs::file_time_type::clock::now() - std::chrono::hours(24);
	for (int round = 0; round < ROUNDS; ++round) {
		for (int change = 1 + random() % 4; change > 0; --change) {
			std::string path = tree + "/" + file_name(random() % FILE_NAMES);
			// An existing file is removed one time in three and otherwise rewritten; a missing one
			// is created.
			if (fs::exists(path) && random() % 3 == 0) {
				fs::remove(path);
				continue;
			}
			searchd_test::write_file(path, random_content(random, path));
			written_at += std::chrono::seconds(1);
			// Must follow the write, which sets the time itself.
			fs::last_write_time(path, written_at);
		}
		// This index lives on through all rounds, so an error in one update carries into the next.
		searchd::index_counts updated = index_tree(tree, dir.path("updated"), false);
		searchd::index_counts rebuilt = index_tree(tree, dir.path("rebuilt"), true);
		ASSERT_EQ(updated.documents, rebuilt.documents) << "round " << round;
		// With 10 files of which 3 changed, 3 + 7 must equal the 10 a rebuild indexes.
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

}  // namespace
