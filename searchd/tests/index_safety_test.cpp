// An index is never lost to another run or to damage: a run that finds
// another writing the index is refused while the first goes on to a whole
// index, an update or a skipped run over a damaged index fails with a clear
// message, and --rebuild replaces the damaged index without reading it.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "child_process.h"
#include "corpus.h"
#include "index_check.h"
#include "index_writer.h"
#include "searchd_fixture.h"

namespace {

namespace fs = std::filesystem;
using searchd_test::run_searchd;

const size_t TREE_FILES = 200;  // enough for tables of several blocks
const size_t BLOCK_SIZE = 8192;  // Xapian's default

void write_tree(const std::string &tree)
{
	fs::create_directories(tree);
	for (size_t i = 0; i < TREE_FILES; ++i)
		searchd_test::write_file(tree + "/f" + std::to_string(i) + ".txt",
			"file " + std::to_string(i) + " words w" + std::to_string(i) +
				" and shared text");
}

// Whether the index at `dir` reads whole, as the service's check reads it.
bool reads_whole(const std::string &dir)
{
	return searchd::index_damage(dir).empty();
}

TEST(IndexSafety, AnIndexKnownWholeIsReadThroughAgainOnlyOnceAFileOfItChanged)
{
	searchd_test::scratch_dir dir;
	std::string tree = dir.path("tree");
	std::string index = dir.path("index");
	write_tree(tree);
	ASSERT_EQ(run_searchd({"index", "--index", index, tree}).exit_status, 0);
	// A check that only counts its runs and finds every index whole.
	std::string check = dir.path("check");
	searchd_test::write_file(check, "#!/bin/sh\necho run >>'" + dir.path("runs") + "'\n");
	fs::permissions(check, fs::perms::owner_all);
	auto runs = [&] {
		std::ifstream lines(dir.path("runs"));
		size_t count = 0;
		for (std::string line; std::getline(lines, line);)
			++count;
		return count;
	};
	searchd::set_index_check_program(check);
	const struct {
		const char *state;
		bool touch;
		size_t runs;
	} steps[] = {
		{"as the build wrote it", false, 0},
		{"a file of it touched", true, 1},
		{"found whole since", false, 1},
	};
	for (const auto &step : steps) {
		if (step.touch)
			fs::last_write_time(index + "/iamglass", fs::file_time_type::clock::now());
		EXPECT_EQ(searchd::index_damage_unless_known_whole(index), "") << step.state;
		EXPECT_EQ(runs(), step.runs) << step.state;
	}
	searchd::set_index_check_program(SEARCHD_PROGRAM);
}

TEST(IndexSafety, ARunIsRefusedWhileAnotherWritesTheIndex)
{
	searchd_test::scratch_dir dir;
	std::string tree = dir.path("tree");
	std::string index = dir.path("index");
	write_tree(tree);
	ASSERT_EQ(run_searchd({"index", "--index", index, tree}).exit_status, 0);
	// A build midway: it holds the index from its start to its swap.
	std::vector<std::string> reports;
	auto first = std::make_unique<searchd::index_writer>(
		index,
		[&](const std::string &line, searchd::progress_kind) { reports.push_back(line); },
		searchd::index_source{"test build", "", false}, true, 0);
	first->add({"https://first.example/", "First", "the first build's words", ""});
	for (const char *extra : {"--rebuild", "--strict"}) {
		program_result second = run_searchd({"index", "--index", index, tree, extra});
		EXPECT_EQ(second.exit_status, 1) << extra << ": " << second.err;
		EXPECT_NE(second.err.find(index + ": another run is writing this index"),
			std::string::npos)
			<< extra << ": " << second.err;
	}
	EXPECT_EQ(first->finish().documents, 1u);
	first.reset();
	EXPECT_TRUE(reads_whole(index));
	EXPECT_EQ(searchd::search_index(index).search("first", 0, 10).hits.size(), 1u);
	// Once the first is done, the next run goes ahead.
	program_result after = run_searchd({"index", "--index", index, tree});
	EXPECT_EQ(after.exit_status, 0) << after.err;
	EXPECT_EQ(searchd::search_index(index).document_count(), TREE_FILES);
}

void overwrite_block(const std::string &file, size_t block)
{
	std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
	out.seekp(static_cast<std::streamoff>(block * BLOCK_SIZE));
	out << std::string(BLOCK_SIZE, '\x5a');
}

void cut_to_blocks(const std::string &file, size_t blocks)
{
	fs::resize_file(file, blocks * BLOCK_SIZE);
}

TEST(IndexSafety, ADamagedIndexIsNeverUpdatedAndIsRebuilt)
{
	struct damage {
		const char *name;
		void (*apply)(const std::string &index);
	};
	const damage damages[] = {
		{"a postlist block overwritten",
			[](const std::string &index) {
				overwrite_block(index + "/postlist.glass", 5);
			}},
		{"a termlist block overwritten",
			[](const std::string &index) {
				overwrite_block(index + "/termlist.glass", 5);
			}},
		{"the postlist cut short",
			[](const std::string &index) {
				cut_to_blocks(index + "/postlist.glass", 2);
			}},
	};
	for (const damage &d : damages) {
		searchd_test::scratch_dir dir;
		std::string tree = dir.path("tree");
		std::string index = dir.path("index");
		write_tree(tree);
		ASSERT_EQ(run_searchd({"index", "--index", index, tree}).exit_status, 0) << d.name;
		d.apply(index);
		ASSERT_FALSE(reads_whole(index)) << d.name;
		searchd_test::write_file(tree + "/f3.txt", "file 3 changed");
		program_result update = run_searchd({"index", "--index", index, tree});
		EXPECT_EQ(update.exit_status, 1) << d.name << ": " << update.err;
		EXPECT_NE(update.err.find(index + ": the index there cannot be read ("),
			std::string::npos)
			<< d.name << ": " << update.err;
		EXPECT_NE(update.err.find("build it anew with --rebuild"), std::string::npos)
			<< d.name << ": " << update.err;
		EXPECT_EQ(update.err.find("indexed "), std::string::npos) << d.name;
		program_result rebuild =
			run_searchd({"index", "--index", index, tree, "--rebuild"});
		EXPECT_EQ(rebuild.exit_status, 0) << d.name << ": " << rebuild.err;
		EXPECT_NE(rebuild.err.find("indexed 200, skipped 0, unchanged 0, removed 0"),
			std::string::npos)
			<< d.name << ": " << rebuild.err;
		EXPECT_TRUE(reads_whole(index)) << d.name;
		EXPECT_EQ(searchd::search_index(index).search("changed", 0, 10).hits.size(), 1u)
			<< d.name;
	}
}

// Bits flipped in one table of the fixture's index: ones that made an
// expansion read past a termlist's block, and ones Xapian itself notices.
struct bit_flips {
	const char *name;
	const char *table;
	std::vector<std::pair<size_t, unsigned char>> flips;  // offset, mask
};

void flip_bits(const std::string &file, const bit_flips &damage)
{
	std::string bytes = searchd_test::read_file(file);
	for (const auto &[offset, mask] : damage.flips)
		bytes.at(offset) = static_cast<char>(bytes.at(offset) ^ mask);
	searchd_test::write_file(file, bytes);
}

TEST(IndexSafety, ADamagedIndexIsAnsweredWithAClearErrorAndNeverCrashesTheServer)
{
	const bit_flips damages[] = {
		{"termlist read past its block", "termlist", {{2201, 2}, {4179, 2}, {8117, 128}}},
		{"postlist that Xapian finds cut", "postlist", {{2201, 2}, {4179, 2}, {8117, 128}}},
	};
	for (const bit_flips &damage : damages) {
		searchd_test::scratch_dir dir;
		std::string index = dir.path("index");
		searchd_test::build_fixture_index(index);
		flip_bits(index + "/" + damage.table + ".glass", damage);
		searchd::server_options options;
		options.threads = 2;
		searchd_test::served_index service(index, options);
		std::vector<std::string> targets{"/search?q=tomato",
			"/search?q=%22red+tomatoes%22"};
		for (int id = 1; id <= 12; ++id) {
			targets.push_back("/search?similar=" + std::to_string(id));
			targets.push_back("/cache?id=" + std::to_string(id));
		}
		for (const std::string &target : targets) {
			searchd_test::raw_reply reply = service.get(target);
			EXPECT_EQ(reply.status(), 503) << damage.name << " " << target;
			EXPECT_NE(reply.body().find("the index is damaged ("), std::string::npos)
				<< damage.name << " " << target << ": " << reply.body();
			EXPECT_NE(reply.body().find("index --rebuild --index " + index),
				std::string::npos)
				<< damage.name << " " << target;
		}
		// Rebuilt, it is searched again at once.
		searchd::index_writer writer(
			index, [](const std::string &, searchd::progress_kind) {}, {}, true);
		searchd::read_json_lines(searchd_test::fixture("corpus.jsonl"), writer);
		writer.finish();
		EXPECT_EQ(service.get("/search?similar=1").status(), 200) << damage.name;
	}
}

}  // namespace
