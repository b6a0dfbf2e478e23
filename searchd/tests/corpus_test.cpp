// The readers that turn sources into documents: JSON lines, Debian package
// lists (plain and compressed, duplicates and removed packages left out)
// and a tree of text, Markdown and HTML files, with what each file's markup
// and charset make of its title and words. Input that cannot be read is
// reported and passed over.
#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "corpus.h"
#include "searchd_fixture.h"
#include "text/text_util.h"

using searchd::corpus_doc;
using searchd::corpus_error;
using searchd_test::fixture;

namespace {

// The documents a reader gives, and its reports of input passed over.
struct collected {
	std::vector<corpus_doc> docs;
	// Whole messages, beginning with the path and, for lists and JSON lines, the line number, as
	// in "PATH:3: not JSON".
	std::vector<std::string> skipped;
};

// Runs the reader to its end and keeps the documents in the order they were given. An exception
// from the reader passes straight through and the documents gathered so far are lost, which is
// what lets error_of be wrapped around it.
collected collect(const std::function<void(searchd::corpus_sink &)> &reader)
{
	collected result;
	searchd_test::function_sink sink(
		[&result](corpus_doc &&doc) { result.docs.push_back(std::move(doc)); });
	reader(sink);
	result.skipped = sink.skipped;
	return result;
}

// Catches corpus_error alone, so an exception of another type still fails the test. The text
// returned when nothing was thrown matches no expected message and makes that case plain.
std::string error_of(const std::function<void()> &action)
{
	try {
		action();
	} catch (const corpus_error &error) {
		return error.what();
	}
	return "(no error)";
}

}  // namespace

TEST(JsonLines, ReadsEveryObjectWithItsFieldsUnchanged)
{
	auto read = collect([](searchd::corpus_sink &sink) {
		searchd::read_json_lines(fixture("corpus.jsonl"), sink);
	});
	ASSERT_EQ(read.docs.size(), 12u);
	EXPECT_TRUE(read.skipped.empty());
	EXPECT_EQ(read.docs[0].url, "https://example.org/kernel-modules");
	EXPECT_EQ(read.docs[0].title, "Writing kernel modules");
	// The title must come through exactly as the JSON string has it: the tags are not stripped and
	// the &amp; is not decoded, since JSON text is not HTML.
	EXPECT_EQ(read.docs[6].title,
		"<script>alert(\"owned\")</script> \"> </a> & 'quotes' &amp;");
	EXPECT_EQ(read.docs[8].title, "Crème brûlée à la maison");
}

TEST(JsonLines, ReportsBadLinesByFileAndLineAndReadsOn)
{
	struct row {
		const char *name;
		const char *line;
		const char *said;
	};
	const row rows[] = {
		{"not JSON", "{\"url\": ", "not JSON"},
		{"not an object", "[\"https://a.example/\"]", "not a JSON object"},
		{"no url", "{\"title\": \"t\"}", "no \"url\""},
		{"url not a string", "{\"url\": 5}", "\"url\" is not a string"},
		{"title not a string", "{\"url\": \"u\", \"title\": {}}",
			"\"title\" is not a string"},
		{"url of an earlier line",
			"{\"url\": \"https://ok.example/\", \"text\": \"again\"}",
			"\"url\" already on line 1, left out"},
	};
	searchd_test::scratch_dir dir;
	for (const row &r : rows) {
		std::string path = dir.path("bad.jsonl");
		searchd_test::write_file(path,
			std::string("{\"url\": \"https://ok.example/\"}\n\n") + r.line +
				"\n{\"url\": \"https://after.example/\"}\n");
		auto read = collect(
			[&](searchd::corpus_sink &sink) { searchd::read_json_lines(path, sink); });
		ASSERT_EQ(read.skipped.size(), 1u) << r.name;
		// Found at position 0 means that the report starts with this text; a further detail may
		// follow it.
		EXPECT_EQ(read.skipped[0].find(path + ":3: " + r.said), 0u)
			<< r.name << ": " << read.skipped[0];
		ASSERT_EQ(read.docs.size(), 2u) << r.name;
		EXPECT_EQ(read.docs[1].url, "https://after.example/") << r.name;
	}
	// A missing file is an error that ends the read, not a report to the sink, since there is
	// nothing left to read on with.
	EXPECT_NE(error_of([&] {
		collect([&](searchd::corpus_sink &sink) {
			searchd::read_json_lines(dir.path("missing.jsonl"), sink);
		});
	}).find("missing.jsonl: cannot open"),
		std::string::npos);
}

TEST(DebianPackages, ReadsInstalledPackagesOncePerName)
{
	auto read = collect([](searchd::corpus_sink &sink) {
		// Both lists go into one call because a package is taken once over all of them, with the
		// first mention kept. The suite becomes part of each URL.
		searchd::read_debian_packages({fixture("status"), fixture("extra_Packages")},
			"bookworm", sink);
	});
	const std::vector<corpus_doc> &docs = read.docs;
	ASSERT_EQ(docs.size(), 3u);  // oldtool is removed; zstd and lz4 repeat in the second list
	EXPECT_EQ(docs[0].url, "https://packages.debian.org/bookworm/zstd");
	EXPECT_EQ(docs[0].title, "zstd - fast lossless compression algorithm -- CLI tool");
	// The text is the short description followed by the long one, without the leading space that
	// marks a continued line. In Debian control files a blank line within a description is written
	// as a space and a dot; here it must be a real blank line.
	EXPECT_EQ(docs[0].text,
		"fast lossless compression algorithm -- CLI tool\n"
		"Zstd, short for Zstandard, is a fast lossless compression algorithm.\n\n"
		"This package contains the command line tool.");
	EXPECT_EQ(docs[1].url, "https://packages.debian.org/bookworm/lz4");
	EXPECT_EQ(docs[2].title, "xz-utils - XZ-format compression utilities");
}

// A line past the bound is read to its end and never held: the package it
// belongs to is reported and left out, plain or compressed, and the rest of
// the list is read.
TEST(DebianPackages, LeavesOutAPackageWithALineTooLongToHold)
{
	searchd_test::scratch_dir dir;
	std::string list = dir.path("long_Packages");
	// The long line is the sixth: two lines and a blank for the first package, then two lines of
	// "huge". With its leading space it comes to 1048578 bytes, just past 1 MiB. The line after it
	// still belongs to the package and must not turn up as part of another.
	searchd_test::write_file(list,
		"Package: before\nDescription: first package\n\n"
		"Package: huge\nDescription: one long line\n " +
			std::string((1 << 20) + 1, 'x') +
			"\n more of it\n\n"
			"Package: after\nDescription: last package\n");
	std::string packed = dir.path("long_Packages.gz");
	// The paths go to the shell unquoted, so the scratch folder must have no spaces or other
	// special characters in its name.
	ASSERT_EQ(std::system(("gzip -c " + list + " > " + packed).c_str()), 0);
	for (const std::string &path : {list, packed}) {
		auto read = collect([&](searchd::corpus_sink &sink) {
			searchd::read_debian_packages({path}, "bookworm", sink);
		});
		ASSERT_EQ(read.docs.size(), 2u) << path;
		EXPECT_EQ(read.docs[0].title, "before - first package");
		EXPECT_EQ(read.docs[1].title, "after - last package");
		// The line number is the same for both files because it counts lines of the unpacked text.
		// The path is that of the file as it was named, so the packed list is reported with its
		// .gz.
		EXPECT_EQ(read.skipped,
			std::vector<std::string>{
				path + ":6: a line of more than 1 MiB: package huge left out"});
	}
}

TEST(JsonLines, LeavesOutALineTooLongToHold)
{
	searchd_test::scratch_dir dir;
	std::string lines = dir.path("long.jsonl");
	// The run of x alone is 64 MiB, so the JSON around it takes the line past the bound. The
	// record would be valid if it were read, which leaves its length as the only reason for
	// skipping it.
	searchd_test::write_file(lines,
		"{\"url\": \"https://first.example/\"}\n{\"url\": \"https://huge.example/\", "
		"\"text\": \"" +
			std::string(64 << 20, 'x') +
			"\"}\n"
			"{\"url\": \"https://last.example/\"}\n");
	auto read =
		collect([&](searchd::corpus_sink &sink) { searchd::read_json_lines(lines, sink); });
	ASSERT_EQ(read.docs.size(), 2u);
	EXPECT_EQ(read.docs[1].url, "https://last.example/");
	EXPECT_EQ(read.skipped,
		std::vector<std::string>{lines + ":2: a line of more than 64 MiB, left out"});
}

TEST(DebianPackages, ReadsCompressedListsAndReportsThoseThatCannotBeRead)
{
	searchd_test::scratch_dir dir;
	std::string packed = dir.path("mirror_Packages.gz");
	ASSERT_EQ(std::system(("gzip -c " + fixture("extra_Packages") + " > " + packed).c_str()),
		0);
	// Plain text under a name ending in .xz, so that the unpacking starts and then fails.
	searchd_test::write_file(dir.path("broken_Packages.xz"), "not xz at all");
	auto read = collect([&](searchd::corpus_sink &sink) {
		// The good list stands between the two that cannot be read, which shows that reading goes
		// on after a list that is missing as well as before one that is damaged.
		searchd::read_debian_packages({dir.path("none_Packages.xz"), packed,
						      dir.path("broken_Packages.xz")},
			"trixie", sink);
	});
	ASSERT_EQ(read.docs.size(), 3u);
	EXPECT_EQ(read.docs[2].url, "https://packages.debian.org/trixie/xz-utils");
	ASSERT_EQ(read.skipped.size(), 2u);
	// Unlike a missing JSON lines file, a missing package list is reported and does not stop the
	// run.
	EXPECT_EQ(read.skipped[0], dir.path("none_Packages.xz") + ": cannot open package list");
	// Only the start is compared, because what follows the failure is not fixed by this test.
	EXPECT_EQ(read.skipped[1].find(dir.path("broken_Packages.xz") + ": xz -dc failed"), 0u)
		<< read.skipped[1];
}

TEST(TextTree, ReadsTextMarkdownAndHtmlFilesWithTheirTitles)
{
	auto read = collect([](searchd::corpus_sink &sink) {
		// The base has no slash at its end, so the reader has to put one between it and the path
		// below the folder.
		searchd::read_text_tree(fixture("docs"), "https://docs.example/base", sink);
	});
	const std::vector<corpus_doc> &docs = read.docs;
	ASSERT_EQ(docs.size(), 3u);  // the hidden folder is not walked, the image not read
	ASSERT_EQ(read.skipped.size(), 1u);
	// The file is called ignored.bin but is reported as image/png, so its kind is told from the
	// content and not from the name.
	EXPECT_EQ(read.skipped[0], fixture("docs/sub/ignored.bin") + ": image/png, no reader");
	EXPECT_EQ(docs[0].url, "https://docs.example/base/readme.txt");
	EXPECT_EQ(docs[0].title, "Plain notes about lighthouses");
	EXPECT_EQ(docs[1].url, "https://docs.example/base/sub/guide.md");
	EXPECT_EQ(docs[1].title, "Lighthouse keepers' guide");
	EXPECT_EQ(docs[2].title, "Fog & signals");
	// The angle brackets here are text that was written as entities. They must survive, while real
	// tags and the contents of scripts and styles are dropped, as the words below check.
	EXPECT_NE(docs[2].text.find("A foghorn sounds when <fog> hides the lamp!"),
		std::string::npos);
	for (const char *dropped : {"var hidden", "sirens", "color", "<p>"})
		EXPECT_EQ(docs[2].text.find(dropped), std::string::npos) << dropped;
}

TEST(TextTree, LinksToFileUrlsOfTheNormalisedPathWithoutABase)
{
	// Three spellings of one folder. Left as given, the second would put "sub/.." into the URL and
	// the third a doubled slash, and the same file would then count as different documents.
	for (const std::string &root :
		{fixture("docs"), fixture("docs/sub/.."), fixture("docs/")}) {
		auto read = collect([&](searchd::corpus_sink &sink) {
			searchd::read_text_tree(root, "", sink);
		});
		ASSERT_FALSE(read.docs.empty()) << root;
		EXPECT_EQ(read.docs[0].url, "file://" + fixture("docs/readme.txt")) << root;
	}
	// A root that is missing is an error with the system's own reason, not a report, as there is
	// no tree to go through.
	EXPECT_NE(error_of([] {
		collect([](searchd::corpus_sink &sink) {
			searchd::read_text_tree(fixture("missing"), "", sink);
		});
	}).find("missing: No such file or directory"),
		std::string::npos);
}

TEST(TextTree, PercentEncodesEachNameUnderABase)
{
	searchd_test::scratch_dir dir;
	std::filesystem::create_directory(dir.path("sub dir"));
	// The name holds characters that mean something in a URL. Unencoded, the # would start a
	// fragment, the ? a query, and the % would look like an escape already made. The slash between
	// folder and file is a separator and stays.
	searchd_test::write_file(dir.path("sub dir/a b+c%d#e?f.txt"), "x");
	searchd_test::write_file(dir.path("caf\xc3\xa9.md"), "x");
	auto read = collect([&](searchd::corpus_sink &sink) {
		searchd::read_text_tree(dir.path(), "https://notes.example", sink);
	});
	ASSERT_EQ(read.docs.size(), 2u);
	// The é is two bytes in UTF-8, C3 and A9, and each is encoded by itself.
	EXPECT_EQ(read.docs[0].url, "https://notes.example/caf%C3%A9.md");
	EXPECT_EQ(read.docs[1].url, "https://notes.example/sub%20dir/a%20b%2Bc%25d%23e%3Ff.txt");
}

TEST(TextTree, ListsEveryFileOfABigFolderOnceWithItsStamp)
{
	searchd_test::scratch_dir dir;
	std::string tree = dir.path("big");
	std::filesystem::create_directories(tree + "/inner");
	std::vector<std::string> expected;
	const char *kinds[] = {".txt", ".md", ".html", ".bin", ""};
	for (int n = 0; n < 1500; ++n) {
		// Every seventh name starts with a dot and is hidden, every fiftieth file goes into the
		// inner folder, and the endings take turns. So 8 gives "8.bin", which is expected because
		// it holds text, 14 gives the hidden ".14" with no ending, and 50 gives "inner/50.txt".
		std::string name = (n % 7 == 0 ? "." : "") + std::to_string(n) + kinds[n % 5];
		std::string path = tree + (n % 50 == 0 ? "/inner/" : "/") + name;
		searchd_test::write_file(path, "words " + std::to_string(n));
		if (n % 7 != 0)  // text of any name, none hidden
			expected.push_back(path);
	}
	// The reader is expected to give its documents sorted by full path, so the two lists can be
	// compared place by place. A file listed twice or left out would shift all that follow.
	std::sort(expected.begin(), expected.end());
	auto read = collect(
		[&](searchd::corpus_sink &sink) { searchd::read_text_tree(tree, "", sink); });
	// Hidden files are passed over without a report, unlike files for which there is no reader.
	EXPECT_TRUE(read.skipped.empty());
	ASSERT_EQ(read.docs.size(), expected.size());
	for (size_t i = 0; i < expected.size(); ++i) {
		EXPECT_EQ(read.docs[i].url, "file://" + expected[i]);
		// The files have not changed since they were written, so a stamp taken now must equal the
		// one the reader attached.
		EXPECT_EQ(read.docs[i].stamp, searchd::file_stamp(expected[i])) << expected[i];
	}
}

// The string constructor can only repeat a single character; the nesting cases need whole tags
// repeated.
std::string repeated(const std::string &piece, size_t times)
{
	std::string out;
	for (size_t i = 0; i < times; ++i)
		out += piece;
	return out;
}

TEST(TextTree, ReportsAFileTooBigToReadAndReadsOn)
{
	searchd_test::scratch_dir dir;
	searchd_test::write_file(dir.path("big.txt"), "");
	// Growing an empty file sets its size without writing the data, which keeps the test quick.
	// The size is one byte over the bound, so a check that is off by one would show.
	std::filesystem::resize_file(dir.path("big.txt"), (64 << 20) + 1);
	searchd_test::write_file(dir.path("small.txt"), "small");
	auto read = collect(
		[&](searchd::corpus_sink &sink) { searchd::read_text_tree(dir.path(), "", sink); });
	ASSERT_EQ(read.docs.size(), 1u);
	EXPECT_EQ(read.docs[0].title, "small.txt");
	ASSERT_EQ(read.skipped.size(), 1u);
	EXPECT_EQ(read.skipped[0], dir.path("big.txt") + ": larger than 64 MiB, left out");
}

TEST(TextTree, ReadsOnlyTheFilesItListedAsItListedThem)
{
	searchd_test::scratch_dir dir;
	std::string tree = dir.path("tree");
	std::filesystem::create_directory(tree);
	// Lies outside the tree, where only the symbolic link made below leads. Its words must not
	// reach any document.
	searchd_test::write_file(dir.path("secret"), "secretword outside the tree");
	for (const char *name : {"link.txt", "fifo.txt", "moved.txt", "grown.txt", "kept.txt"})
		searchd_test::write_file(tree + "/" + name, std::string(name) + " listed words");
	auto path = [&](const char *name) { return tree + "/" + name; };
	// What happens to each file after it was listed and before it is read, keyed by name. The file
	// kept.txt has no entry and so is the only one whose words may be read.
	std::map<std::string, std::function<void()>> swaps = {
		{"link.txt",
			[&] {
				// The old file has to go first, since a link cannot be created under a name that
				// is taken.
				std::filesystem::remove(path("link.txt"));
				std::filesystem::create_symlink(dir.path("secret"),
					path("link.txt"));
			}},
		{"fifo.txt",
			[&] {
				std::filesystem::remove(path("fifo.txt"));
				ASSERT_EQ(mkfifo(path("fifo.txt").c_str(), 0644), 0);
			}},
		{"moved.txt",
			[&] {
				searchd_test::write_file(dir.path("other"), "moved secretword");
				// A rename puts a different file under the listed name in one step. This differs
				// from grown.txt, which stays the same file and only gets longer.
				std::filesystem::rename(dir.path("other"), path("moved.txt"));
			}},
		{"grown.txt",
			[&] { std::ofstream(path("grown.txt"), std::ios::app) << " secretword"; }},
	};
	// Were the FIFO opened for reading, this lets the open return, so that
	// the reader goes on and the test fails rather than hangs.
	std::atomic<bool> done{false};
	std::thread unblock([&] {
		while (!done) {
			// With O_NONBLOCK, opening a FIFO for writing fails at once while nobody reads it, and
			// succeeds once a reader is waiting. Without O_CREAT or O_TRUNC it does no harm at
			// other times: it neither empties the regular file that is there before the swap nor
			// creates one between the removal and mkfifo.
			int fd = open(path("fifo.txt").c_str(), O_WRONLY | O_NONBLOCK);
			if (fd >= 0)
				close(fd);
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
		}
	});
	std::vector<corpus_doc> docs;
	searchd_test::function_sink collected(
		[&docs](corpus_doc &&doc) { docs.push_back(std::move(doc)); });
	searchd_test::swapping_sink swapping(collected, swaps);
	searchd::read_text_tree(tree, "", swapping);
	// The thread is ended before any ASSERT, because returning from the test with it still
	// joinable would terminate the whole program.
	done = true;
	unblock.join();
	ASSERT_EQ(docs.size(), 1u);
	EXPECT_EQ(docs[0].url, "file://" + path("kept.txt"));
	EXPECT_NE(docs[0].text.find("kept.txt listed words"), std::string::npos);
	// In order of path, as the files are visited, not in the order they were created. A link has a
	// message of its own: it is left out, whereas the others may be read by the next run.
	std::vector<std::string> expected = {
		path("fifo.txt") +
			": replaced or changed since it was listed, left for the next run",
		path("grown.txt") +
			": replaced or changed since it was listed, left for the next run",
		path("link.txt") + ": replaced by a symbolic link since it was listed, left out",
		path("moved.txt") +
			": replaced or changed since it was listed, left for the next run",
	};
	EXPECT_EQ(collected.skipped, expected);
}

// What one file's bytes make: its title, words that must be in its text and
// words that must not.
struct content_case {
	// Becomes part of the test's name, so it may hold only letters, digits and underscores and
	// must differ from those of the other cases.
	const char *name;
	// The name counts too: its ending helps to decide how the bytes are read, and it is the
	// expected title where the content offers none.
	const char *file;
	// A string with its own length, since the UTF-16 and UTF-32 cases contain NUL bytes that would
	// cut a plain C string short.
	std::string bytes;
	const char *title;
	std::vector<std::string> present;
	std::vector<std::string> absent;
};

class FileContent : public ::testing::TestWithParam<content_case> {};

TEST_P(FileContent, GivesTheTitleAndWordsAReaderSees)
{
	const content_case &c = GetParam();
	searchd_test::scratch_dir dir;
	searchd_test::write_file(dir.path(c.file), c.bytes);
	auto read = collect(
		[&](searchd::corpus_sink &sink) { searchd::read_text_tree(dir.path(), "", sink); });
	ASSERT_EQ(read.docs.size(), 1u);
	EXPECT_EQ(read.docs[0].title, c.title);
	EXPECT_TRUE(is_valid_utf8(read.docs[0].title));
	// Whatever the charset of the file, the result must be UTF-8. Bytes that cannot be decoded are
	// each replaced by U+FFFD: the case past U+10FFFF expects four of them for F6 A7 A7 A7 and
	// three for the surrogate ED A0 80.
	EXPECT_TRUE(is_valid_utf8(read.docs[0].text)) << read.docs[0].text;
	for (const std::string &word : c.present)
		EXPECT_NE(read.docs[0].text.find(word), std::string::npos)
			<< word << " in " << read.docs[0].text;
	// An empty list checks nothing, so the title and the UTF-8 checks are all that such a case
	// asks. The HTML nested 300000 deep demands only that no tag shows up as text, while the one
	// nested 100000 deep must keep its words.
	for (const std::string &word : c.absent)
		EXPECT_EQ(read.docs[0].text.find(word), std::string::npos)
			<< word << " in " << read.docs[0].text;
}

// Some literals are split because a hex escape takes in every hex digit after it: "\xe9" followed
// directly by "e" would be read as one number. Where no charset is declared, the bytes themselves
// must tell it, so those samples need enough text to judge by. A heading counts only if its
// underline is long enough: three signs under the ten characters of "Sea charts" leave the file
// name as the title.
const content_case CONTENT_CASES[] = {
	{"named_entities", "e.html",
		"<title>Caf&eacute; &amp; cr&egrave;me</title><p>Caf&eacute; na&iuml;ve</p>",
		"Café & crème", {"Café naïve"}, {"&eacute", "eacute"}},
	{"attributes_stay_out", "a.html",
		"<html><body><a href=\"http://leak.example/\" title=\"tooltipword\">link "
		"text</a><img alt=\"x\" src=\"imgword.png\"></body></html>",
		"a.html", {"link text"}, {"leak", "tooltipword", "imgword"}},
	{"scripts_styles_comments_out", "s.html",
		"<head><style>.x{color:red}</style><script>var secret=1;</script></head>"
		"<body><!-- remark --><h1>Heading</h1><p>Body</p></body>",
		"Heading", {"Heading", "Body"}, {"color", "secret", "remark"}},
	{"paragraphs_stay_apart", "p.html", "<p>first</p><p>second</p>", "p.html", {"first"},
		{"firstsecond"}},
	{"spaces_between_inline_elements", "i.html", "<p><b>one</b> <i>two</i></p>", "i.html",
		{"one two"}, {"onetwo"}},
	{"broken_html", "b.html",
		"<html><title>Broken <b>page</title><p>unclosed <i>tags & "
		"stray < signs<div></p></span>tail",
		"Broken page", {"unclosed tags & stray < signs", "tail"}, {}},
	{"deep_nesting_keeps_its_text", "deep.html",
		"<title>Deep</title>" + repeated("<div>inner ", 100000) + "deepest" +
			repeated("</div>", 100000) + "<p>after the nesting</p>",
		"Deep", {"inner", "deepest", "after the nesting"}, {}},
	{"meta_charset_latin1", "m.html",
		"<html><head><meta charset=\"iso-8859-1\"><title>Gr\xfc\xdf Gott</title></head>"
		"<body>S\xfc\xdf</body></html>",
		"Grüß Gott", {"Süß"}, {}},
	{"http_equiv_windows_1252", "w.html",
		"<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
		"charset=windows-1252\"><title>\x93Quoted\x94 \x80 5</title></head></html>",
		"\u201cQuoted\u201d \u20ac 5", {}, {}},
	{"unknown_meta_charset", "x.html",
		"<meta charset=\"no-such-charset\"><title>Caf\xe9</title><p>na\xefve</p>", "Café",
		{"naïve"}, {}},
	{"stray_byte_after_ampersand", "r.html",
		"&\xe9"
		"charset",
		"r.html", {"charset"}, {}},
	{"undeclared_latin1_html", "u.html",
		"<title>Caf\xe9 cr\xe8me br\xfbl\xe9"
		"e</title>",
		"Café crème brûlée", {}, {}},
	{"utf16le_html_with_bom", "16.html",
		searchd_test::bytes_of(
			"\xff\xfe<\0t\0i\0t\0l\0e\0>\0\xe9\0t\0\xe9\0<\0/\0t\0i\0t\0l\0e\0>\0"),
		"été", {}, {}},
	{"markdown_links_are_text", "l.md",
		"# Notes\n\nSee [the guide](https://hidden.example/path \"hover\") and "
		"![diagram](pic.png).\n\n<span class=\"raw\">inline</span> `code`\n",
		"Notes", {"See the guide and diagram.", "code"},
		{"hidden", "https", "hover", "pic.png", "span", "class", "[", "]("}},
	{"markdown_title_from_first_heading", "t.md", "Intro *line*\n\n## Second\n", "Second",
		{"Intro line"}, {"*", "##"}},
	{"markdown_without_a_heading_by_its_name", "n.md", "Meeting notes\n\nmore\n", "n.md",
		{"Meeting notes"}, {}},
	{"deeply_nested_markdown", "deep.md", std::string(300000, '>') + " deepword\n", "deep.md",
		{"deepword"}, {">"}},
	{"deeply_nested_html", "deep.html",
		repeated("<div>", 300000) + "deepword" + repeated("</div>", 300000), "deep.html",
		{}, {"<div>"}},
	{"text_past_unicode_said_utf8", "big.txt",
		"Valid \xc3\xa9 then \xf6\xa7\xa7\xa7 past U+10FFFF, \xed\xa0\x80 a surrogate\n",
		"big.txt",
		{"Valid \u00e9 then \ufffd\ufffd\ufffd\ufffd past U+10FFFF, \ufffd\ufffd\ufffd a surrogate"},
		{}},
	{"text_utf8_bom", "bom.txt", "\xef\xbb\xbfR\xc3\xa9sum\xc3\xa9\n======\nbody", "Résumé",
		{"body"}, {"\xef\xbb\xbf"}},
	{"text_utf16be_bom", "be.txt", searchd_test::bytes_of("\xfe\xff\0N\0a\0\xef\0v\0e"),
		"be.txt", {"Naïve"}, {}},
	{"text_utf16le_without_a_mark", "ru.txt",
		searchd_test::unicode_bytes(U"Привет, мир\n-----------\nbody", 2, false),
		"Привет, мир", {"body"}, {}},
	{"html_utf16be_without_a_mark", "be.html",
		searchd_test::unicode_bytes(U"<title>Été 🌞</title><p>warm", 2, true), "Été 🌞",
		{"warm"}, {}},
	{"text_utf32le_without_a_mark", "32.txt",
		searchd_test::unicode_bytes(U"Straße\nweg", 4, false), "32.txt", {"Straße", "weg"},
		{}},
	{"text_utf32be_without_a_mark", "32be.txt",
		searchd_test::unicode_bytes(U"Γειά\nhere", 4, true), "32be.txt", {"Γειά", "here"},
		{}},
	{"utf8_with_a_stray_nul_stays_utf8", "nul.txt",
		searchd_test::bytes_of("Caf\xc3\xa9 first line\nthen a\0NUL"), "nul.txt",
		{"Café first line", "then a"}, {}},
	{"text_latin1", "l1.txt",
		"Cr\xe8me br\xfbl\xe9"
		"e \xe0 la fran\xe7"
		"aise, tr\xe8s bon\n",
		"l1.txt", {"Crème brûlée à la française, très bon"}, {}},
	{"text_windows_1252", "cp.txt",
		"\x93Smart quotes\x94 and the \x80 sign \x96 dashes in text\n", "cp.txt",
		{"\u201cSmart quotes\u201d and the \u20ac sign \u2013 dashes in text"}, {}},
	{"restructured_text_heading", "README", "=========\nSpindrift\n=========\n\nA tool.\n",
		"Spindrift", {"A tool."}, {}},
	{"restructured_underline_too_short", "notes.rst", "Sea charts\n===\n", "notes.rst",
		{"Sea charts"}, {}},
	{"first_line_is_no_title", "copyright", "Format: https://example/\nFiles: *\n", "copyright",
		{"Files"}, {}},
};

// The last argument names each test after its case instead of its position in the table, so a
// failure tells which case it was and adding a case does not rename the others.
INSTANTIATE_TEST_SUITE_P(Files, FileContent, ::testing::ValuesIn(CONTENT_CASES),
	[](const ::testing::TestParamInfo<content_case> &info) { return info.param.name; });
