// `sorvexfs-searchd index` keeping an index fresh as a person uses it: an
// unchanged folder is not read again, a changed one is updated by
// modification time and size with vanished files removed, --rebuild starts
// over, --watch follows changes as they happen, JSON lines come from
// standard input, unreadable input is reported and passed over (fatal only
// with --strict), and a terminal sees progress.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

#include "child_process.h"
#include "searchd_fixture.h"

namespace {

namespace fs = std::filesystem;
using searchd_test::fixture;
using searchd_test::run_searchd;

// Opens the index anew on each call, so it sees what the last run wrote. It asks for at most 100
// hits, far more than these tests index.
size_t hits_for(const std::string &index, const std::string &words)
{
	return searchd::search_index(index).search(words, 0, 100).hits.size();
}

// Runs a shell command line, standard error to a file; that file's text.
std::string shell_errors(const std::string &command, const std::string &errors_file, int &status)
{
	// std::system gives a wait status, not an exit code, so callers compare it with 0 only. The
	// command goes through a shell unquoted: its paths must hold no spaces.
	status = std::system((command + " 2> " + errors_file).c_str());
	return searchd_test::read_file(errors_file);
}

TEST(IndexCommand, UpdatesAFolderByModificationTimeAndSize)
{
	searchd_test::scratch_dir dir;
	std::string tree = dir.path("notes");
	std::string index = dir.path("index");
	fs::create_directory(tree);
	searchd_test::write_file(tree + "/alpha.txt", "alpha first words");
	searchd_test::write_file(tree + "/bravo.md", "# Bravo\nbravo words");
	searchd_test::write_file(tree + "/charlie.html",
		"<title>Charlie</title><p>charlie words</p>");
	struct step {
		const char *name;
		std::function<void()> change;
		std::vector<std::string> extra_args;
		const char *summary;
	};
	// The steps run in this order on one tree and one index, so each summary depends on the steps
	// before it. In the third, alpha is rewritten and delta is new, which makes 2 indexed; charlie
	// is the 1 unchanged and bravo the 1 removed.
	const step steps[] = {
		{"first run builds", [] {}, {}, "indexed 3, skipped 0, unchanged 0, removed 0"},
		{"nothing changed", [] {}, {}, "indexed 0, skipped 0, unchanged 3, removed 0"},
		{"one rewritten, one gone, one new",
			[&] {
				searchd_test::write_file(tree + "/alpha.txt",
					"alpha rewritten longer words");
				fs::remove(tree + "/bravo.md");
				searchd_test::write_file(tree + "/delta.txt", "delta words");
			},
			{}, "indexed 2, skipped 0, unchanged 1, removed 1"},
		{"same size, later time",
			[&] {
				searchd_test::write_file(tree + "/delta.txt", "delta wordy");
				// "delta wordy" is as long as "delta words", so only the time can tell them apart.
				// Moving it on by five seconds makes the difference certain even where the file
				// system keeps coarse times.
				fs::last_write_time(tree + "/delta.txt",
					fs::last_write_time(tree + "/delta.txt") +
						std::chrono::seconds(5));
			},
			{}, "indexed 1, skipped 0, unchanged 2, removed 0"},
		{"an older copy of the same size put back",
			[&] {
				// The file gets new text of the same length and then the very time it was indexed
				// with. Size and modification time are thus both unchanged, and a comparison of
				// those two alone would pass it over; the expected "indexed 1" asks for more than
				// that.
				auto before = fs::last_write_time(tree + "/delta.txt");
				searchd_test::write_file(tree + "/delta.txt", "delta wordz");
				fs::last_write_time(tree + "/delta.txt", before);
			},
			{}, "indexed 1, skipped 0, unchanged 2, removed 0"},
		{"--rebuild reads everything", [] {}, {"--rebuild"},
			"indexed 3, skipped 0, unchanged 0, removed 0"},
	};
	for (const step &s : steps) {
		s.change();
		std::vector<std::string> args{"index", "--index", index, tree};
		args.insert(args.end(), s.extra_args.begin(), s.extra_args.end());
		program_result result = run_searchd(args);
		EXPECT_EQ(result.exit_status, 0) << s.name << ": " << result.err;
		EXPECT_NE(result.err.find(s.summary), std::string::npos)
			<< s.name << ": " << result.err;
		// Standard error is captured here and is no terminal, so the progress line must stay out
		// of it.
		EXPECT_EQ(result.err.find("indexing:"), std::string::npos)
			<< s.name << ": progress off a terminal";
	}
	EXPECT_EQ(searchd::search_index(index).document_count(), 3u);
	EXPECT_EQ(hits_for(index, "rewritten"), 1u);
	// "first" stood only in the old text of alpha, so no hit means that the new version replaced
	// the old one and was not added beside it.
	EXPECT_EQ(hits_for(index, "first"), 0u);
	EXPECT_EQ(hits_for(index, "bravo"), 0u);
	EXPECT_EQ(hits_for(index, "wordz"), 1u);
}

TEST(IndexCommand, ReadsAnUnchangedFileOfJsonLinesNoMore)
{
	searchd_test::scratch_dir dir;
	std::string lines = dir.path("pages.jsonl");
	fs::copy_file(fixture("corpus.jsonl"), lines);
	std::vector<std::string> args{"index", "--index", dir.path("index"), lines};
	EXPECT_NE(run_searchd(args).err.find("indexed 12, skipped 0, unchanged 0"),
		std::string::npos);
	EXPECT_NE(run_searchd(args).err.find("indexed 0, skipped 0, unchanged 12"),
		std::string::npos);
	// The temporary stream is closed at the end of this statement, so the line is in the file
	// before the next run. One added line makes the whole file count as changed: 13 are indexed,
	// not 1. The index then holds 13 documents and not 25, so documents read again replace their
	// earlier copies.
	std::ofstream(lines, std::ios::app) << "{\"url\": \"https://new.example/\"}\n";
	program_result changed = run_searchd(args);
	EXPECT_NE(changed.err.find("indexed 13, skipped 0, unchanged 0"), std::string::npos)
		<< changed.err;
	EXPECT_EQ(searchd::search_index(dir.path("index")).document_count(), 13u);
}

TEST(IndexCommand, ReadsJsonLinesFromStandardInput)
{
	searchd_test::scratch_dir dir;
	int status = -1;
	// The shell is needed for the `<` that feeds the fixture to the program, where `-` stands in
	// place of a file name.
	std::string errors = shell_errors(std::string(SEARCHD_PROGRAM) + " index --index " +
			dir.path("index") + " - < " + fixture("corpus.jsonl"),
		dir.path("errors.txt"), status);
	EXPECT_EQ(status, 0) << errors;
	EXPECT_NE(errors.find("indexed 12, skipped 0"), std::string::npos) << errors;
	EXPECT_EQ(hits_for(dir.path("index"), "tomatoes"), 3u);
}

TEST(IndexCommand, ReportsWhatItSkipsAndGoesOn)
{
	searchd_test::scratch_dir dir;
	std::string lines = dir.path("mixed.jsonl");
	searchd_test::write_file(lines,
		"{\"url\": \"https://a.example/\", \"text\": \"apple\"}\n"
		"not json\n"
		"{\"url\": \"https://b.example/\", \"text\": \"banana\"}\n"
		"{\"title\": \"no link\"}\n");
	// Of four lines the second is no JSON and the fourth has no url. Each is reported with its
	// line number, counted from one, and the good line between them is still indexed.
	program_result result =
		run_searchd({"index", "--verbose", "--index", dir.path("index"), lines});
	EXPECT_EQ(result.exit_status, 0) << result.err;
	EXPECT_NE(result.err.find(lines + ":2: not JSON"), std::string::npos) << result.err;
	EXPECT_NE(result.err.find(lines + ":4: no \"url\""), std::string::npos) << result.err;
	EXPECT_NE(result.err.find("indexed 2, skipped 2, unchanged 0"), std::string::npos)
		<< result.err;
	EXPECT_EQ(hits_for(dir.path("index"), "banana"), 1u);
}

TEST(IndexCommand, ReportsADocumentCutShortAndKeepsItsTextSoFar)
{
	searchd_test::scratch_dir dir;
	std::string tree = dir.path("tree");
	std::string index = dir.path("index");
	fs::create_directory(tree);
	struct file {
		const char *name;
		std::string bytes;
		const char *cut;  // the report, null when whole
	};
	// A plain literal turned into a std::string would end at the NUL, so bytes_of() is used to
	// keep `nulafter` in the file. The second file has bytes that Shift_JIS cannot convert. The
	// third has bad bytes too, but in UTF-8 they do not end the text, so it counts as whole.
	const file files[] = {
		{"nul.html", searchd_test::bytes_of("<p>nulbefore</p>\0<p>nulafter</p>"),
			"HTML, cut short at a NUL byte"},
		{"charset.html",
			"<meta charset=\"Shift_JIS\"><p>charsetbefore</p><p>\x82\xa0\xff\xfe\x81</p>"
			"<p>charsetafter</p>",
			"HTML, cut short where its charset cannot be converted"},
		{"whole.html",
			"<meta charset=\"UTF-8\"><p>wholebefore \xff\xfe</p><p>wholeafter</p>",
			nullptr},
	};
	for (const file &f : files)
		searchd_test::write_file(tree + "/" + f.name, f.bytes);
	program_result quiet = run_searchd({"index", "--index", index, tree});
	EXPECT_EQ(quiet.exit_status, 0) << quiet.err;
	EXPECT_NE(quiet.err.find("indexed 3 (2 cut short), skipped 0, unchanged 0"),
		std::string::npos)
		<< quiet.err;
	// Without --rebuild the files would count as unchanged and not be read again, and there would
	// be nothing to report.
	program_result verbose =
		run_searchd({"index", "--rebuild", "--verbose", "--index", index, tree});
	EXPECT_EQ(verbose.exit_status, 0) << verbose.err;
	EXPECT_EQ(verbose.err.find("encoding error"), std::string::npos)
		<< "the parser's own messages are left out: " << verbose.err;
	for (const file &f : files) {
		std::string name = f.name;
		// The words to look for come from the file name: `nul.html` gives `nulbefore`, which has
		// to be found, and `nulafter`, which must not be.
		std::string word = name.substr(0, name.find('.'));
		EXPECT_EQ(hits_for(index, word + "before"), 1u) << name << ": the text so far kept";
		EXPECT_EQ(hits_for(index, word + "after"), f.cut ? 0u : 1u) << name;
		// The checks below build strings from `cut`, which must not be null there.
		if (f.cut == nullptr)
			continue;
		std::string sum = std::string("cut short 1: ") + f.cut;
		EXPECT_NE(quiet.err.find(sum), std::string::npos) << name << ": " << quiet.err;
		EXPECT_EQ(quiet.err.find(tree + "/" + name + ": "), std::string::npos)
			<< name << ": named only with --verbose";
		EXPECT_NE(verbose.err.find(tree + "/" + name + ": " + f.cut), std::string::npos)
			<< name << ": " << verbose.err;
	}
}

// The command line of sorvexfs-searchd with `args`, bound by file modes as
// any user is: run as root, it gives up root's power to read past them.
std::vector<std::string> bound_by_file_modes(const std::vector<std::string> &args)
{
	std::vector<std::string> argv{SEARCHD_PROGRAM};
	// Root may read files whatever their modes, so the locked files would not be refused. setpriv
	// takes the two capabilities behind that out of the bounding set, and the program it starts
	// cannot have them. The assignment replaces the whole list, which is why the program is named
	// again.
	if (geteuid() == 0)
		argv = {"setpriv", "--bounding-set", "-dac_override,-dac_read_search",
			SEARCHD_PROGRAM};
	argv.insert(argv.end(), args.begin(), args.end());
	return argv;
}

TEST(IndexCommand, ReportsFilesAndFoldersItCannotReadAndGoesOn)
{
	searchd_test::scratch_dir dir;
	std::string tree = dir.path("tree");
	std::string index = dir.path("index");
	fs::create_directories(tree + "/closed");
	searchd_test::write_file(tree + "/open.txt", "open words");
	searchd_test::write_file(tree + "/locked.txt", "locked words");
	searchd_test::write_file(tree + "/closed/inner.txt", "inner words");
	// All three files are indexed while they can still be read, so the later runs have documents
	// to keep or to remove.
	ASSERT_EQ(run_searchd({"index", "--index", index, tree}).exit_status, 0);
	fs::permissions(tree + "/locked.txt", fs::perms::none);
	fs::permissions(tree + "/closed", fs::perms::none);
	struct step {
		const char *name;
		std::vector<std::string> extra_args;
		int status;
		const char *summary;
		size_t documents;
	};
	// The strict run must come first: it leaves all 3 documents, while the second run takes two
	// away. Skipped counts the locked file and the closed folder as one each. Removed is 2 as
	// well, but for locked.txt and closed/inner.txt, the documents no longer reachable.
	const step steps[] = {
		{"--strict keeps the index", {"--strict"}, 1,
			"indexed 0, skipped 2, unchanged 1, removed 0: --strict, so the index is "
			"left as it was",
			3},
		{"else what cannot be read goes", {}, 0,
			"indexed 0, skipped 2, unchanged 1, removed 2", 1},
	};
	for (const step &s : steps) {
		std::vector<std::string> args{"index", "--verbose", "--index", index, tree};
		args.insert(args.end(), s.extra_args.begin(), s.extra_args.end());
		program_result result = run_program(bound_by_file_modes(args));
		EXPECT_EQ(result.exit_status, s.status) << s.name << ": " << result.err;
		for (const std::string &report : {tree + "/locked.txt: Permission denied",
			     tree + "/closed: Permission denied", std::string(s.summary)})
			EXPECT_NE(result.err.find(report), std::string::npos)
				<< s.name << ": " << result.err;
		EXPECT_EQ(searchd::search_index(index).document_count(), s.documents) << s.name;
	}
	EXPECT_EQ(hits_for(index, "open"), 1u);
	// So that the scratch folder can be removed.
	fs::permissions(tree + "/closed", fs::perms::owner_all);
}

TEST(IndexCommand, ShowsDoneTotalAndTimeLeftOnATerminal)
{
	searchd_test::scratch_dir dir;
	fs::create_directory(dir.path("tree"));
	for (const char *name : {"a.txt", "b.txt", "c.txt", "d.txt"})
		searchd_test::write_file(dir.path("tree/") + name, name);
	// script(1) gives the command a terminal and copies what it writes.
	std::string command = std::string("script -qec '") + SEARCHD_PROGRAM + " index --index " +
		dir.path("index") + " " + dir.path("tree") + "' /dev/null > " +
		dir.path("screen.txt");
	// With -e, script returns the exit status of the command it ran, so 0 speaks for the indexer
	// too.
	ASSERT_EQ(std::system(command.c_str()), 0);
	std::string screen = searchd_test::read_file(dir.path("screen.txt"));
	// The carriage return goes back to the start of the line, so each report overwrites the last,
	// and `\033[K` clears what a longer one left behind. The summary clears the line first, or it
	// would run into the progress text.
	EXPECT_NE(screen.find("\rindexing: 1/4 (25%), "), std::string::npos) << screen;
	EXPECT_NE(screen.find(" s left\033[K"), std::string::npos) << screen;
	EXPECT_NE(screen.find("\r\033[Kindexed 4, skipped 0, unchanged 0"), std::string::npos)
		<< screen;
}

TEST(IndexCommand, WatchKeepsTheIndexCurrentUntilStopped)
{
	searchd_test::scratch_dir dir;
	std::string tree = dir.path("tree");
	std::string index = dir.path("index");
	fs::create_directory(tree);
	searchd_test::write_file(tree + "/first.txt", "first file");
	searchd_test::child_process watcher(
		{SEARCHD_PROGRAM, "index", "--watch", "--index", index, tree});
	// Nothing may change before this line appears: a file written earlier could be taken in by the
	// first run, and the counts below would not match.
	ASSERT_TRUE(watcher.wait_for_line("watching " + tree)) << watcher.errors();
	EXPECT_NE(watcher.errors().find("indexed 1, skipped 0"), std::string::npos);
	struct step {
		const char *name;
		std::function<void()> change;
		const char *summary;
		const char *words;
		size_t hits;
	};
	// The counts build on each other: after the first step two files are known, after the second
	// three, and removing one leaves two unchanged. In the second step the file may be written
	// before the new folder is being followed, and it still has to be found.
	const step steps[] = {
		{"a new file",
			[&] {
				searchd_test::write_file(tree + "/second.md",
					"# Second\nechoing canyon");
			},
			"indexed 1, skipped 0, unchanged 1, removed 0", "canyon", 1},
		{"a new folder with a file",
			[&] {
				fs::create_directory(tree + "/deeper");
				searchd_test::write_file(tree + "/deeper/third.txt", "glacier ice");
			},
			"indexed 1, skipped 0, unchanged 2, removed 0", "glacier", 1},
		{"a removed file", [&] { fs::remove(tree + "/second.md"); },
			"indexed 0, skipped 0, unchanged 2, removed 1", "canyon", 0},
	};
	for (const step &s : steps) {
		s.change();
		// The three summaries differ from each other and from that of the first run, so a line
		// from an earlier step cannot satisfy this wait.
		ASSERT_TRUE(watcher.wait_for_line(s.summary)) << s.name << ": " << watcher.errors();
		// The watcher is still running here, so the update must be readable by others once its
		// summary is out.
		EXPECT_EQ(hits_for(index, s.words), s.hits) << s.name;
	}
	// SIGTERM is the normal way to end a watch, so the exit status is 0 and not that of a killed
	// process.
	EXPECT_EQ(watcher.stop(SIGTERM), 0) << watcher.errors();
	EXPECT_NE(watcher.errors().find("stopping"), std::string::npos);
}

}  // namespace
