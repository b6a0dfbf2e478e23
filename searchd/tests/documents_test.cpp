// A person's documents of every kind the indexer reads, each made here: the
// words, title and author each reader takes from a file (in order where
// order is the document's), and a folder of one file of each kind plus one
// of each made hostile, indexed by the command, where every document is
// found by a word only it holds, titled by its own title or its name, and
// every file walked is counted once, the skipped summed by reason.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>

#include "corpus.h"
#include "child_process.h"
#include "document_files.h"
#include "searchd_fixture.h"
#include "text/text_util.h"

namespace {

namespace fs = std::filesystem;
using searchd_test::compressed;

// Makes each document in memory, writes it into a scratch folder and checks it two ways: in
// process, through read_text_tree into a sink, and from outside, by running the program and
// querying the index it leaves. The rows of reader_cases drive both the Reader tests and the
// folder test, while hostile_cases serves the folder test alone. The totals expected of that
// folder are computed from the sizes of the two tables, so a new row adjusts them. own_word ties a
// row to its document in a search, so the word it derives must occur in no other readable row.
std::string man_page(const std::string &word)
{
	return ".\\\" a comment with hiddenword\n"
	       ".TH LS 1 \"2024\" \"GNU\"\n"
	       ".SH NAME\n"
	       "ls \\- list directory \\fBcontents\\fR\n"
	       ".SH SYNOPSIS\n"
	       ".B ls\n"
	       ".RI [ OPTION ]...\n"
	       ".de XX\n"
	       "macroword\n"
	       "..\n"
	       ".SH DESCRIPTION\n"
	       "List \\(lqinformation\\(rq about " +
		word + ".\n";
}

// One document and what reading it must give. The title is compared exactly and is the file's name
// where the document has none of its own. in_order must not be empty, since own_word takes its
// last element.
struct reader_case {
	// Becomes the suffix of the googletest name, so it must be unique among the rows and hold only
	// letters, digits and underscores.
	const char *name;
	std::string file;
	std::string bytes;
	std::string title;
	std::string author;
	std::vector<std::string> in_order;  // words the text holds, in this order
	// Markup, comments or macro bodies that may not appear anywhere in the text, wherever the
	// words of in_order were found.
	std::vector<std::string> absent;
};

// The pdf options are shared by tides.pdf and paper.pdf.zst, so both carry the author Jane Pilot.
// The folder test counts on exactly these two when it searches for author:pilot; another row with
// that author would change its expected count.
std::vector<reader_case> reader_cases()
{
	searchd_test::pdf_options pdf;
	pdf.title = "Annual Tide Report";
	pdf.author = "Jane Pilot";
	pdf.deflated = true;
	// Some rows pin down an edge. The deck has ten slides because names sorted as text would put
	// slide 10 before slide 2, and "ten pptxword" must come after "nine". In odd.1 a backslash,
	// and then a \\f, is followed by a two-byte character: the escape takes its first byte, and
	// the byte left over must show as one U+FFFD, so the title stays valid UTF-8. The compressed
	// rows expect the title of the inner document, or the full outer name, as for
	// changelog.Debian.gz.
	return {
		{"text_without_a_name_suffix", "README", "Ahoy\nreadmeword here\n", "README", "",
			{"Ahoy", "readmeword"}, {}},
		{"source_in_an_old_code_page", "graph.pas",
			"program graph;\nbegin\n  writeln('x\xfd + y\xfd'); { \x18 pasword }\nend.\n",
			"graph.pas", "", {"program graph", "pasword"}, {}},
		{"text_of_another_mime_type", "events", "{\"a\": \"ndjsonword\"}\n{\"b\": 2}\n",
			"events", "", {"ndjsonword"}, {}},
		{"pdf_pages_in_order", "tides.pdf",
			searchd_test::pdf_file({"first page", "second page pdfword"}, pdf),
			"Annual Tide Report", "Jane Pilot", {"first page", "second page pdfword"},
			{}},
		{"pdf_without_a_title", "untitled.pdf",
			searchd_test::pdf_file({"lonely untitledword"}), "untitled.pdf", "",
			{"lonely untitledword"}, {}},
		{"opendocument_text", "letter.odt",
			searchd_test::odt_file("Harbour Letter", "Ann Keeper", "odtword"),
			"Harbour Letter", "Ann Keeper",
			{"Heading", "First paragraph odtword", "next"}, {"office", "urn:"}},
		{"word_document", "report.docx", searchd_test::docx_file("Quarterly", "docxword"),
			"Quarterly", "", {"Split word and docxword", "after"}, {}},
		{"spreadsheet", "table.xlsx", searchd_test::xlsx_file("Ledger", "xlsxword"),
			"Ledger", "", {"cell xlsxword"}, {}},
		{"slides_by_number", "slides.pptx",
			searchd_test::pptx_file("Deck",
				{"one", "two", "three", "four", "five", "six", "seven", "eight",
					"nine", "ten pptxword"}),
			"Deck", "", {"one", "two", "nine", "ten pptxword"}, {}},
		{"epub_in_spine_order", "book.epub",
			searchd_test::epub_file("Sea Tales", "Old Salt",
				{"chapter one", "chapter two", "chapter three epubword"}),
			"Sea Tales", "Old Salt",
			{"chapter one", "chapter two", "chapter three epubword"}, {"xmlns"}},
		{"man_page", "ls.1", man_page("manword"), "ls - list directory contents", "",
			{"ls - list directory contents", "SYNOPSIS", "ls", "[OPTION]...",
				"\u201cinformation\u201d about manword."},
			{"hiddenword", "macroword", "\\f", ".TH"}},
		{"man_page_escaping_half_a_character", "odd.1",
			".SH NAME\nodd \\\xc3\xa9 \\f\xc3\xa9t\xc3\xa9\nescapeword\n",
			"odd \ufffd \ufffdt\u00e9 escapeword", "", {"escapeword"}, {}},
		{"gzip_man_page", "ls.1.gz", compressed(man_page("gzmanword"), "gzip"),
			"ls - list directory contents", "", {"gzmanword"}, {}},
		{"gzip_text_by_inner_content", "changelog.Debian.gz",
			compressed("pkg (1.0) unstable; urgency=low\n\n  * gzword\n", "gzip"),
			"changelog.Debian.gz", "", {"gzword"}, {}},
		{"bzip2_markdown", "notes.md.bz2", compressed("# Bz Notes\nbzword\n", "bzip2"),
			"Bz Notes", "", {"bzword"}, {"#"}},
		{"xz_html", "page.html.xz", compressed("<title>Xz Page</title><p>xzword</p>", "xz"),
			"Xz Page", "", {"xzword"}, {"<p>"}},
		{"zstd_pdf", "paper.pdf.zst",
			compressed(searchd_test::pdf_file({"zstword"}, pdf), "zstd"),
			"Annual Tide Report", "Jane Pilot", {"zstword"}, {}},
	};
}

class Reader : public ::testing::TestWithParam<reader_case> {};

// Reads a folder that holds only the row's file, so exactly one document must reach the sink.
// Title and author must match exactly, while the text need only hold the expected words in their
// order.
TEST_P(Reader, GivesTitleAuthorAndWordsInOrder)
{
	const reader_case &c = GetParam();
	searchd_test::scratch_dir dir;
	searchd_test::write_file(dir.path(c.file), c.bytes);
	std::vector<searchd::corpus_doc> docs;
	searchd_test::function_sink sink(
		[&](searchd::corpus_doc &&doc) { docs.push_back(std::move(doc)); });
	searchd::reading_limits limits;
	// The reader is called from the test binary here, not by the command, so the worker program
	// has to be named.
	limits.worker_program = SEARCHD_PROGRAM;
	searchd::read_text_tree(dir.path(), "", sink, limits);
	// Must stop the test on failure, as the lines below use docs[0]. The message gives the first
	// skip reason if there is one.
	ASSERT_EQ(docs.size(), 1u) << (sink.skipped.empty() ? "" : sink.skipped[0]);
	EXPECT_EQ(docs[0].title, c.title);
	EXPECT_EQ(docs[0].author, c.author);
	EXPECT_TRUE(is_valid_utf8(docs[0].title));
	EXPECT_TRUE(is_valid_utf8(docs[0].text));
	// Each search starts where the last match ended, so one occurrence cannot serve two expected
	// words. In the man page row the "ls" after "SYNOPSIS" must be a later one than the "ls" that
	// opens the text.
	size_t at = 0;
	for (const std::string &word : c.in_order) {
		size_t found = docs[0].text.find(word, at);
		EXPECT_NE(found, std::string::npos)
			<< word << " after " << at << " in " << docs[0].text;
		// A missing word leaves the position as it was, so the words after it are still checked
		// and reported on their own.
		at = found == std::string::npos ? at : found + word.size();
	}
	for (const std::string &word : c.absent)
		EXPECT_EQ(docs[0].text.find(word), std::string::npos)
			<< word << " in " << docs[0].text;
}

// The last word of the case's last text, which only its document holds.
std::string own_word(const reader_case &c)
{
	// Without a space rfind gives npos, and npos + 1 wraps to 0, so a single word such as
	// "readmeword" is taken whole. For letter.odt the result is "next" and for report.docx
	// "after", not the words ending in "word", so those too must stay unique among the rows.
	std::string word = c.in_order.back().substr(c.in_order.back().rfind(' ') + 1);
	// Drops punctuation: "manword." becomes "manword". The character is taken as unsigned because
	// isalnum is undefined for negative values.
	word.erase(std::remove_if(word.begin(), word.end(),
			   [](unsigned char ch) { return !std::isalnum(ch); }),
		word.end());
	return word;
}

// Runs the command three times on one index, and the order matters: the first run adds the file,
// the second must find it unchanged, and the third must index it again because its URL differs. A
// single hit after the third run shows that the new URL replaced the old entry rather than joining
// it.
TEST_P(Reader, NamedAloneIsIndexedAsThatOneDocument)
{
	const reader_case &c = GetParam();
	searchd_test::scratch_dir dir;
	std::string file = dir.path(c.file);
	searchd_test::write_file(file, c.bytes);
	const struct {
		std::vector<std::string> options;
		const char *counts;
		std::string url;
	} runs[] = {
		{{}, "indexed 1, skipped 0, unchanged 0, removed 0", "file://" + file},
		{{}, "indexed 0, skipped 0, unchanged 1, removed 0", "file://" + file},
		{{"--base-url", "https://files.example/"},
			"indexed 1, skipped 0, unchanged 0, removed 0",
			"https://files.example/" + c.file},
	};
	for (const auto &run : runs) {
		std::vector<std::string> args{"index", "--index", dir.path("index")};
		args.insert(args.end(), run.options.begin(), run.options.end());
		args.push_back(file);
		program_result result = searchd_test::run_searchd(args);
		ASSERT_EQ(result.exit_status, 0) << result.err;
		EXPECT_NE(result.err.find(run.counts), std::string::npos) << result.err;
		// Opened anew after each run, so that the search sees what that run wrote, and gone before
		// the next run starts.
		searchd::search_index index(dir.path("index"));
		std::vector<searchd::search_hit> hits = index.search(own_word(c), 0, 10).hits;
		ASSERT_EQ(hits.size(), 1u) << own_word(c);
		EXPECT_EQ(hits[0].title, c.title);
		EXPECT_EQ(hits[0].url, run.url);
	}
}

// The rows are built before the tests run, and the lambda names each test after its row, so a
// failure reads as the kind of document rather than as a number.
INSTANTIATE_TEST_SUITE_P(Kinds, Reader, ::testing::ValuesIn(reader_cases()),
	[](const ::testing::TestParamInfo<reader_case> &info) { return info.param.name; });

// An OpenDocument whose content nests past any parser's patience.
std::string deeply_nested_odt()
{
	std::string content = "<?xml version=\"1.0\"?>";
	// None of the 100000 elements is ever closed, so the content is ill-formed whatever depth a
	// parser accepts, and the one expected reason holds either way.
	for (int i = 0; i < 100000; ++i)
		content += "<a>";
	return searchd_test::zip_file({{"content.xml", content + "deepword"}});
}

std::string docx_of_many_members()
{
	std::vector<std::pair<std::string, std::string>> members;
	// The bound is inclusive: 0 to 10000 makes 10001 members, one more than the limit named in the
	// expected reason. The members are empty, so it is their number and not their size that
	// matters.
	for (int i = 0; i <= 10000; ++i)
		members.push_back({"word/media/" + std::to_string(i), ""});
	return searchd_test::zip_file(members);
}

// Numbered words differ from one another, so the compressed result keeps enough bytes for a cut to
// fall inside the data. A count of 2000 gives 16890 bytes of text.
std::string counted_words(int count)
{
	std::string words;
	for (int i = 0; i < count; ++i)
		words += "word" + std::to_string(i) + " ";
	return words;
}

// Keeps the first half, rounded down. The signature at the start survives, so the file is still
// taken for its format, but the data breaks off before its end.
std::string truncated(const std::string &bytes)
{
	return bytes.substr(0, bytes.size() / 2);
}

std::vector<std::pair<std::string, std::string>> empty_members(int count)
{
	std::vector<std::pair<std::string, std::string>> members;
	for (int i = 0; i < count; ++i)
		members.push_back({std::to_string(i), ""});
	return members;
}

// The reason is matched word for word, both after the file's path and in the summary line "skipped
// 1: reason". Each row therefore needs a reason of its own: two files with the same one would be
// summed as "skipped 2".
struct hostile_case {
	std::string file;
	std::string bytes;
	std::string reason;
};

std::vector<hostile_case> hostile_cases()
{
	searchd_test::pdf_options locked;
	locked.encrypted = true;
	// Sizes sit just past the limits: the bomb unpacks to 64 * 1048576 + 1 = 67108865 bytes, and
	// many.tar holds 10001 members. The picture has no suffix, so its type can only come from its
	// content. empty.zip has one entry whose name ends in a slash, a folder, and so no file.
	return {
		{"broken.pdf", "%PDF-1.4\nnot a PDF at all\n", "PDF, cannot be read"},
		{"locked.pdf", searchd_test::pdf_file({"secretword"}, locked), "PDF, encrypted"},
		{"bomb.txt.gz", compressed(std::string((64 << 20) + 1, 'a'), "gzip"),
			"compressed file, unpacks to more than 64 MiB"},
		{"truncated.xz", truncated(compressed(counted_words(2000), "xz")),
			"compressed file, cannot be unpacked"},
		{"deep.odt", deeply_nested_odt(),
			"OpenDocument, content.xml is no well-formed XML"},
		{"many.docx", docx_of_many_members(),
			"Office Open XML, more than 10000 members in the zip"},
		{"nameless-member.epub", searchd_test::zip_file({{"", "x"}}),
			"EPUB, no META-INF/container.xml in the zip"},
		{"not-a-zip.epub", "PK\x03\x04 and then nothing", "EPUB, broken zip"},
		{"picture", searchd_test::read_file(searchd_test::fixture("docs/sub/ignored.bin")),
			"image/png, no reader"},
		{"many.tar", searchd_test::tar_file(empty_members(10001), "none"),
			"archive, more than 10000 members"},
		{"truncated.tar.xz",
			truncated(
				searchd_test::tar_file({{"words.txt", counted_words(2000)}}, "xz")),
			"archive, cannot be unpacked"},
		{"empty.zip", searchd_test::zip_file({{"folder/", ""}}), "archive, holds no file"},
	};
}

TEST(Documents, EveryKindIsFoundByItsOwnWordAndEveryFileCountedOnce)
{
	searchd_test::scratch_dir dir;
	// The index goes beside this folder and not inside it, so the walk does not meet the index's
	// own files.
	std::string tree = dir.path("home");
	fs::create_directories(tree + "/hostile");
	std::vector<reader_case> readable = reader_cases();
	for (const reader_case &c : readable)
		searchd_test::write_file(tree + "/" + c.file, c.bytes);
	for (const hostile_case &c : hostile_cases())
		searchd_test::write_file(tree + "/hostile/" + c.file, c.bytes);
	fs::create_symlink(tree + "/README", tree + "/link-to-readme");
	// The extra one is the symbolic link, which counts as a file walked and skipped. An archive
	// that is refused as a whole counts once, whatever it holds.
	size_t walked = readable.size() + hostile_cases().size() + 1;

	program_result result = searchd_test::run_searchd(
		{"index", "--verbose", "--index", dir.path("index"), tree});
	ASSERT_EQ(result.exit_status, 0) << result.err;
	// What the sanitizers of a checked build say, were a reader to go wrong.
	EXPECT_EQ(result.err.find("runtime error"), std::string::npos) << result.err;
	// With 17 readable and 12 hostile rows, 30 files are walked, 13 skipped and 17 indexed.
	size_t skipped = hostile_cases().size() + 1;
	EXPECT_NE(result.err.find("indexed " + std::to_string(walked - skipped) + ", skipped " +
			  std::to_string(skipped) + ", unchanged 0, removed 0"),
		std::string::npos)
		<< result.err;
	for (const hostile_case &c : hostile_cases()) {
		EXPECT_NE(result.err.find(tree + "/hostile/" + c.file + ": " + c.reason),
			std::string::npos)
			<< c.file << ": " << result.err;
		EXPECT_NE(result.err.find("skipped 1: " + c.reason), std::string::npos)
			<< c.file << ": " << result.err;
	}
	EXPECT_NE(result.err.find("skipped 1: symbolic link, not followed"), std::string::npos)
		<< result.err;

	searchd::search_index index(dir.path("index"));
	for (const reader_case &c : readable) {
		std::vector<searchd::search_hit> hits = index.search(own_word(c), 0, 10).hits;
		ASSERT_EQ(hits.size(), 1u) << c.name << ": " << own_word(c);
		EXPECT_EQ(hits[0].title, c.title) << c.name;
		EXPECT_EQ(hits[0].url, "file://" + tree + "/" + c.file) << c.name;
	}
	// tides.pdf and paper.pdf.zst, the second read through its compression, author included.
	EXPECT_EQ(index.search("author:pilot", 0, 10).hits.size(), 2u);
	// The word inside the encrypted PDF must not have reached the index by any path.
	EXPECT_EQ(index.search("secretword", 0, 10).hits.size(), 0u);

	// Again: the documents unchanged, the skipped skipped again, all counted.
	program_result again =
		searchd_test::run_searchd({"index", "--index", dir.path("index"), tree});
	EXPECT_NE(again.err.find("indexed 0, skipped " + std::to_string(skipped) + ", unchanged " +
			  std::to_string(walked - skipped) + ", removed 0"),
		std::string::npos)
		<< again.err;
	EXPECT_EQ(again.err.find(tree + "/hostile/"), std::string::npos)
		<< "listed without --verbose: " << again.err;
}

// A tar of notes and a zip of a letter, a picture and another zip.
std::vector<std::pair<std::string, std::string>> tar_notes(bool both)
{
	// One name starts with "./" and the other with "/", while the URLs expected below hold
	// notes/plain.txt and notes/page.html after the "#": both prefixes must be dropped.
	std::vector<std::pair<std::string, std::string>> members{
		{"./notes/plain.txt", "plain tarword\n"},
	};
	if (both)
		members.push_back({"/notes/page.html", "<title>Tar Page</title><p>pageword</p>"});
	return members;
}

TEST(Documents, EachFileOfAnArchiveIsADocumentOfItsOwn)
{
	searchd_test::scratch_dir dir;
	std::string tree = dir.path("home");
	fs::create_directory(tree);
	searchd_test::write_file(tree + "/notes.tar.gz",
		searchd_test::tar_file(tar_notes(true), "gzip"));
	searchd_test::write_file(tree + "/bundle.zip",
		searchd_test::zip_file({{"letters/", ""},
			{"letters/letter.md", "# Zip Letter\nzipword\n"},
			{"picture.png",
				searchd_test::read_file(
					searchd_test::fixture("docs/sub/ignored.bin"))},
			{"inner.zip", searchd_test::zip_file({{"deep.txt", "deepword"}})}}));
	auto index_tree = [&] {
		return searchd_test::run_searchd(
			{"index", "--verbose", "--index", dir.path("index"), tree});
	};
	program_result result = index_tree();
	ASSERT_EQ(result.exit_status, 0) << result.err;
	// Three members are documents: two from the tar and the letter from the zip. The picture and
	// the inner zip are the two skipped, and the entry for the folder letters/ counts as neither.
	EXPECT_NE(result.err.find("indexed 3, skipped 2, unchanged 0, removed 0"),
		std::string::npos)
		<< result.err;
	EXPECT_NE(result.err.find(tree + "/bundle.zip#picture.png: image/png, no reader"),
		std::string::npos)
		<< result.err;
	EXPECT_NE(result.err.find(
			  tree + "/bundle.zip#inner.zip: archive inside another, left packed"),
		std::string::npos)
		<< result.err;
	const struct {
		const char *word;
		std::string url;
		const char *title;
	} members[] = {
		{"tarword", "file://" + tree + "/notes.tar.gz#notes/plain.txt", "plain.txt"},
		{"pageword", "file://" + tree + "/notes.tar.gz#notes/page.html", "Tar Page"},
		{"zipword", "file://" + tree + "/bundle.zip#letters/letter.md", "Zip Letter"},
	};
	{
		// Kept in a block of its own, so this reader is gone before the runs below write to the
		// index.
		searchd::search_index index(dir.path("index"));
		for (const auto &member : members) {
			std::vector<searchd::search_hit> hits =
				index.search(member.word, 0, 10).hits;
			ASSERT_EQ(hits.size(), 1u) << member.word;
			EXPECT_EQ(hits[0].url, member.url);
			EXPECT_EQ(hits[0].title, member.title);
		}
		EXPECT_EQ(index.search("deepword", 0, 10).hits.size(), 0u);
	}

	// Unchanged archives are not read again, nor their skipped members counted again.
	program_result again = index_tree();
	EXPECT_NE(again.err.find("indexed 0, skipped 0, unchanged 3, removed 0"), std::string::npos)
		<< again.err;
	// The tar rewritten with a member less: read again whole, the member gone removed.
	searchd_test::write_file(tree + "/notes.tar.gz",
		searchd_test::tar_file(tar_notes(false), "gzip"));
	// The three numbers are plain.txt read again from the changed tar, the letter of the untouched
	// zip, and page.html, which the tar no longer holds.
	program_result changed = index_tree();
	EXPECT_NE(changed.err.find("indexed 1, skipped 0, unchanged 1, removed 1"),
		std::string::npos)
		<< changed.err;
	searchd::search_index index(dir.path("index"));
	EXPECT_EQ(index.search("pageword", 0, 10).hits.size(), 0u);
	EXPECT_EQ(index.search("tarword", 0, 10).hits.size(), 1u);
}

// A page that draws a form ten times, which draws the next form ten times,
// eight deep: a few hundred bytes that show a word a hundred million times.
std::string pdf_of_nested_forms()
{
	// The page draws X0 ten times and seven levels each multiply that by ten, so X7 is drawn 100
	// million times, and each time it shows the word ten times over.
	const int depth = 8;
	searchd_test::pdf_options options;
	options.content_streams = true;
	// Object numbers are written out by hand: X0 is object 8, the form at each level is 8 + level,
	// and the font is object 3. They hold only while pdf_file gives the first extra object number
	// 8, so a change to its numbering must be carried over here.
	options.page_resources = "/XObject << /X0 8 0 R >>";
	for (int level = 0; level < depth; ++level) {
		std::string draws, next = "/X" + std::to_string(level + 1);
		for (int i = 0; i < 10; ++i)
			draws += level + 1 < depth ? next + " Do " : "BT /F1 12 Tf (spin) Tj ET ";
		std::string resources = level + 1 < depth
			? " /XObject << " + next + " " + std::to_string(9 + level) + " 0 R >>"
			: "";
		// Pushed in order of level, because the place in this list decides the object number that
		// the level before refers to.
		options.extra_objects.push_back(searchd_test::pdf_stream(draws, false,
			"/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << "
			"/F1 3 0 R >>" +
				resources + " >>"));
	}
	std::string page;
	for (int i = 0; i < 10; ++i)
		page += "/X0 Do ";
	return searchd_test::pdf_file({page}, options);
}

// The time limit is set to one second to keep the test short, and the expected reason repeats it
// as "1 s", so the two must change together. The text file beside the PDF must still be indexed
// and the command must still exit with 0.
TEST(Documents, APdfThatTakesTooLongCostsOnlyThatFile)
{
	searchd_test::scratch_dir dir;
	std::string tree = dir.path("home");
	fs::create_directory(tree);
	searchd_test::write_file(tree + "/slow.pdf", pdf_of_nested_forms());
	searchd_test::write_file(tree + "/fine.txt", "fine words");
	program_result result = searchd_test::run_searchd(
		{"index", "--read-seconds", "1", "--index", dir.path("index"), tree});
	ASSERT_EQ(result.exit_status, 0) << result.err;
	EXPECT_NE(result.err.find("indexed 1, skipped 1"), std::string::npos) << result.err;
	EXPECT_NE(result.err.find("skipped 1: PDF, took longer than 1 s"), std::string::npos)
		<< result.err;
}

}  // namespace
