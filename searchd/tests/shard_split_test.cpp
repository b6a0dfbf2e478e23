// `sorvexfs-searchd index --shard I/N`: one corpus into N shards by a hash
// of each URL, every document in exactly one; an existing index split the
// same way; one shard of a folder updated in place; choices that are no
// shard refused.
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <xapian.h>

#include "child_process.h"
#include "index_schema.h"
#include "searchd_fixture.h"
#include "shard_split.h"

namespace {

namespace fs = std::filesystem;
using searchd_test::run_searchd;

// Xapian keeps every document under the empty term, so walking that posting list visits the whole
// index. The set counts a URL once however many documents carry it.
std::set<std::string> urls_in(const std::string &index)
{
	Xapian::Database db(index);
	std::set<std::string> urls;
	for (auto id = db.postlist_begin(""); id != db.postlist_end(""); ++id)
		urls.insert(searchd::fields_of(db.get_document(*id)).url);
	return urls;
}

// The inode tells an index folder updated in place from a new folder put at the same path, which
// would have the same name but another number.
ino_t inode_of(const std::string &path)
{
	struct stat info {};
	stat(path.c_str(), &info);
	return info.st_ino;
}

const unsigned SHARDS = 3;

// Each shard is built twice, from the corpus and from a whole index of it, and both ways must pick
// the same URLs. The whole index also gives the set that the shards together must add up to.
TEST(ShardSplit, PutsEveryDocumentInTheOneShardItsUrlFallsTo)
{
	searchd_test::scratch_dir dir;
	std::string corpus = searchd_test::fixture("corpus.jsonl");
	ASSERT_EQ(run_searchd({"index", "--index", dir.path("whole"), corpus}).exit_status, 0);
	std::set<std::string> all = urls_in(dir.path("whole")), seen;
	ASSERT_EQ(all.size(), 12u);
	// Shards are counted from 1, so the choices here are "1/3", "2/3" and "3/3", and shard_of_url
	// answers in the same numbering.
	for (unsigned shard = 1; shard <= SHARDS; ++shard) {
		std::string choice = std::to_string(shard) + "/" + std::to_string(SHARDS);
		std::string from_source = dir.path("source-" + std::to_string(shard));
		std::string from_index = dir.path("split-" + std::to_string(shard));
		ASSERT_EQ(run_searchd({"index", "--index", from_source, "--shard", choice, corpus})
				  .exit_status,
			0);
		program_result split = run_searchd(
			{"index", "--index", from_index, "--shard", choice, dir.path("whole")});
		ASSERT_EQ(split.exit_status, 0) << split.err;
		std::set<std::string> urls = urls_in(from_source);
		EXPECT_EQ(urls_in(from_index), urls) << choice;
		for (const std::string &url : urls) {
			EXPECT_EQ(searchd::shard_of_url(url, SHARDS), shard) << url;
			// insert tells whether the URL was new: a false here means an earlier shard of the
			// loop already held it.
			EXPECT_TRUE(seen.insert(url).second) << url << " is in two shards";
		}
	}
	EXPECT_EQ(seen, all);
}

TEST(ShardSplit, UpdatesOneShardOfAFolderInPlace)
{
	searchd_test::scratch_dir dir;
	std::string tree = dir.path("notes"), shard = dir.path("shard");
	fs::create_directory(tree);
	for (int i = 0; i < 8; ++i)
		searchd_test::write_file(tree + "/note" + std::to_string(i) + ".txt",
			"note words " + std::to_string(i));
	ASSERT_EQ(run_searchd({"index", "--index", shard, "--shard", "1/2", tree}).exit_status, 0);
	std::set<std::string> before = urls_in(shard);
	ASSERT_FALSE(before.empty());
	// The hash has to leave some of the eight notes to the other half, or the test would not show
	// that an update passes over them.
	ASSERT_LT(before.size(), 8u);
	ino_t folder = inode_of(shard);
	// Rewrite a file of this shard: only it is read again, in place.
	std::string mine = tree + "/" + fs::path(*before.begin()).filename().string();
	// The new text is 31 bytes against 12 before, so the file differs in its size as well as in
	// its time.
	searchd_test::write_file(mine, "note words rewritten and longer");
	program_result update = run_searchd({"index", "--index", shard, "--shard", "1/2", tree});
	ASSERT_EQ(update.exit_status, 0) << update.err;
	// If five of the eight notes fell to this shard, the line would read "indexed 1, skipped 0,
	// unchanged 4, removed 0": notes of the other shard are counted nowhere, not even as skipped.
	EXPECT_NE(update.err.find("indexed 1, skipped 0, unchanged " +
			  std::to_string(before.size() - 1) + ", removed 0"),
		std::string::npos)
		<< update.err;
	EXPECT_EQ(inode_of(shard), folder);
	EXPECT_EQ(urls_in(shard), before);
}

TEST(ShardSplit, RefusesASpecThatNamesNoShard)
{
	searchd_test::scratch_dir dir;
	// These fail for different reasons: 0 and 5 lie outside 1 to 4, "1/0" has no shards at all,
	// "1/2000" asks for too many, and the rest lack a number or the slash.
	for (const char *choice : {"0/4", "5/4", "4", "a/b", "1/0", "1/2000", "/4", "1/"}) {
		program_result run = run_searchd({"index", "--index", dir.path("i"), "--shard",
			choice, searchd_test::fixture("corpus.jsonl")});
		EXPECT_EQ(run.exit_status, 2) << choice;
		EXPECT_NE(run.err.find(std::string("--shard ") + choice + ": give I/N"),
			std::string::npos)
			<< run.err;
	}
}

}  // namespace
