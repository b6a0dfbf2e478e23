// An index whose files are read and documents built on worker threads must
// hold exactly what a build on one thread holds: the same documents under
// the same numbers, with the same terms, frequencies, positions, values and
// data, and the same reports in the same order, on many random inputs.
#include <filesystem>
#include <gtest/gtest.h>
#include <random>

#include "index_writer.h"
#include "searchd_fixture.h"

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> WORDS = {"amber", "birch", "cedar", "delta", "ember", "fjord",
	"grove", "heath", "inlet", "juniper", "knoll", "larch", "caf\xc3\xa9", "na\xefve"};
const int ROUNDS = 12;
const unsigned WORKERS = 3;

// Everything the index holds, document by document, and what was reported.
std::string dump_of(const std::string &index, const std::vector<std::string> &reports)
{
	Xapian::Database db(index);
	std::string dump;
	for (auto id = db.postlist_begin(""); id != db.postlist_end(""); ++id) {
		Xapian::Document doc = db.get_document(*id);
		dump += "#" + std::to_string(*id) + " " + doc.get_data() + "\n";
		for (auto value = doc.values_begin(); value != doc.values_end(); ++value)
			dump += " v" + std::to_string(value.get_valueno()) + "=" + *value;
		for (auto term = db.termlist_begin(*id); term != db.termlist_end(*id); ++term) {
			dump += " " + *term + ":" + std::to_string(term.get_wdf()) + "@";
			for (auto at = term.positionlist_begin(); at != term.positionlist_end();
				++at)
				dump += std::to_string(*at) + ",";
		}
		dump += "\n";
	}
	for (const std::string &report : reports)
		dump += report + "\n";
	return dump;
}

std::string random_words(std::mt19937 &random, size_t most)
{
	std::string words;
	for (size_t n = 1 + random() % most; n > 0; --n)
		words += WORDS[random() % WORDS.size()] + (random() % 5 ? " " : "\n");
	return words;
}

// Builds `index` with `workers` by `feed`; the dump of what it holds.
std::string build(const std::string &index, unsigned workers,
	const std::function<void(searchd::index_writer &)> &feed)
{
	std::vector<std::string> reports;
	{
		searchd::index_writer writer(
			index,
			[&](const std::string &line, searchd::progress_kind kind) {
				if (kind != searchd::progress_kind::running)
					reports.push_back(line.substr(0, line.find(" in ")));
			},
			{}, true, workers);
		feed(writer);
		writer.finish();
	}
	return dump_of(index, reports);
}

TEST(BuildWorkers, BuildATreeAsOneThreadDoes)
{
	searchd_test::scratch_dir dir;
	std::mt19937 random(18);
	const char *kinds[] = {".txt", ".md", ".html", ".htm", ".text"};
	for (int round = 0; round < ROUNDS; ++round) {
		std::string tree = dir.path("tree" + std::to_string(round));
		fs::create_directories(tree + "/sub/deeper");
		for (int n = 0; n < 60; ++n) {
			std::string folder = n % 3 == 0 ? "/"
				: n % 3 == 1            ? "/sub/"
							: "/sub/deeper/";
			std::string path = tree + folder + std::to_string(random() % 1000) +
				kinds[random() % 5];
			std::string words = random_words(random, 40);
			if (path.find(".htm") != std::string::npos)
				words = "<title>" + random_words(random, 5) + "</title><p>" + words;
			searchd_test::write_file(path, words);
		}
		auto feed = [&](searchd::index_writer &writer) {
			searchd::read_text_tree(tree, "", writer);
		};
		std::string one = build(dir.path("one"), 0, feed);
		EXPECT_EQ(build(dir.path("many"), WORKERS, feed), one) << "round " << round;
		EXPECT_NE(one.find("indexed "), std::string::npos);
	}
}

TEST(BuildWorkers, StoreDocumentsAndReportsInTheOrderHandedIn)
{
	searchd_test::scratch_dir dir;
	std::mt19937 random(19);
	for (int round = 0; round < ROUNDS; ++round) {
		// One random sequence of documents read already, documents to be
		// read (some failing), skips, and URLs coming again.
		std::vector<int> steps;
		for (int n = 0; n < 300; ++n)
			steps.push_back(random() % 4);
		std::vector<std::string> texts;
		for (size_t n = 0; n < steps.size(); ++n)
			texts.push_back(random_words(random, 30));
		auto feed = [&](searchd::index_writer &writer) {
			for (size_t n = 0; n < steps.size(); ++n) {
				std::string url = "https://example.org/" + std::to_string(n % 250);
				std::string where = "input " + std::to_string(n);
				searchd::corpus_doc doc{url, texts[n].substr(0, 20), texts[n], ""};
				switch (steps[n]) {
				case 0: writer.add(std::move(doc)); break;
				case 1: writer.skip(where, "left out"); break;
				default:
					bool fails = steps[n] == 3 && n % 2;
					auto read = [doc, fails](searchd::corpus_doc &out,
							    std::string &reason) {
						if (fails)
							reason = "cannot be read";
						else
							out = doc;
						return !fails;
					};
					writer.add_read(where, texts[n].size(), read);
				}
			}
		};
		std::string one = build(dir.path("one"), 0, feed);
		EXPECT_EQ(build(dir.path("many"), WORKERS, feed), one) << "round " << round;
		EXPECT_NE(one.find("input 1"), std::string::npos);
	}
}

}  // namespace
