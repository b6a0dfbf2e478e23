// The readers that turn sources into documents: JSON lines, Debian package
// lists (plain and compressed, duplicates and removed packages left out)
// and a tree of text, Markdown and HTML files.
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

#include "corpus.h"
#include "searchd_fixture.h"

using searchd::corpus_doc;
using searchd::corpus_error;
using searchd_test::fixture;

namespace {

std::vector<corpus_doc> collect(const std::function<void(const searchd::doc_sink &)> &reader)
{
	std::vector<corpus_doc> docs;
	reader([&docs](corpus_doc &&doc) { docs.push_back(std::move(doc)); });
	return docs;
}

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
	auto docs = collect([](const searchd::doc_sink &sink) {
		searchd::read_json_lines(fixture("corpus.jsonl"), sink);
	});
	ASSERT_EQ(docs.size(), 12u);
	EXPECT_EQ(docs[0].url, "https://example.org/kernel-modules");
	EXPECT_EQ(docs[0].title, "Writing kernel modules");
	EXPECT_EQ(docs[6].title, "<script>alert(\"owned\")</script> \"> </a> & 'quotes' &amp;");
	EXPECT_EQ(docs[8].title, "Crème brûlée à la maison");
}

TEST(JsonLines, RefusesBadLinesNamingFileAndLine)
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
	};
	searchd_test::scratch_dir dir;
	for (const row &r : rows) {
		std::string path = dir.path("bad.jsonl");
		std::ofstream(path) << "{\"url\": \"https://ok.example/\"}\n\n" << r.line << "\n";
		std::string error = error_of([&] {
			collect([&](const searchd::doc_sink &sink) {
				searchd::read_json_lines(path, sink);
			});
		});
		EXPECT_NE(error.find(path + ":3: " + r.said), std::string::npos)
			<< r.name << ": " << error;
	}
	EXPECT_NE(error_of([&] {
		searchd::read_json_lines(dir.path("missing.jsonl"), [](corpus_doc &&) {});
	}).find("missing.jsonl: cannot open"),
		std::string::npos);
}

TEST(DebianPackages, ReadsInstalledPackagesOncePerName)
{
	auto docs = collect([](const searchd::doc_sink &sink) {
		searchd::read_debian_packages({fixture("status"), fixture("extra_Packages")},
			"bookworm", sink);
	});
	ASSERT_EQ(docs.size(), 3u);  // oldtool is removed; zstd and lz4 repeat in the second list
	EXPECT_EQ(docs[0].url, "https://packages.debian.org/bookworm/zstd");
	EXPECT_EQ(docs[0].title, "zstd - fast lossless compression algorithm -- CLI tool");
	EXPECT_EQ(docs[0].text,
		"fast lossless compression algorithm -- CLI tool\n"
		"Zstd, short for Zstandard, is a fast lossless compression algorithm.\n\n"
		"This package contains the command line tool.");
	EXPECT_EQ(docs[1].url, "https://packages.debian.org/bookworm/lz4");
	EXPECT_EQ(docs[2].title, "xz-utils - XZ-format compression utilities");
}

TEST(DebianPackages, ReadsCompressedListsThroughTheirDecompressor)
{
	searchd_test::scratch_dir dir;
	std::string packed = dir.path("mirror_Packages.gz");
	ASSERT_EQ(std::system(("gzip -c " + fixture("extra_Packages") + " > " + packed).c_str()),
		0);
	auto docs = collect([&](const searchd::doc_sink &sink) {
		searchd::read_debian_packages({packed}, "trixie", sink);
	});
	ASSERT_EQ(docs.size(), 3u);
	EXPECT_EQ(docs[2].url, "https://packages.debian.org/trixie/xz-utils");
	EXPECT_NE(error_of([&] {
		searchd::read_debian_packages({dir.path("none_Packages.xz")}, "x",
			[](corpus_doc &&) {});
	}).find("none_Packages.xz"),
		std::string::npos);
}

TEST(TextTree, ReadsTextMarkdownAndHtmlFilesWithTheirTitles)
{
	auto docs = collect([](const searchd::doc_sink &sink) {
		searchd::read_text_tree(fixture("docs"), "https://docs.example/base", sink);
	});
	ASSERT_EQ(docs.size(), 3u);  // the hidden folder and the .bin file are left out
	EXPECT_EQ(docs[0].url, "https://docs.example/base/readme.txt");
	EXPECT_EQ(docs[0].title, "Plain notes about lighthouses");
	EXPECT_EQ(docs[1].url, "https://docs.example/base/sub/guide.md");
	EXPECT_EQ(docs[1].title, "Lighthouse keepers' guide");
	EXPECT_EQ(docs[2].title, "Fog & signals");
	EXPECT_NE(docs[2].text.find("A foghorn sounds when <fog> hides the lamp!"),
		std::string::npos);
	for (const char *dropped : {"var hidden", "sirens", "color", "<p>"})
		EXPECT_EQ(docs[2].text.find(dropped), std::string::npos) << dropped;
}

TEST(TextTree, LinksToFileUrlsWithoutABase)
{
	auto docs = collect([](const searchd::doc_sink &sink) {
		searchd::read_text_tree(fixture("docs"), "", sink);
	});
	ASSERT_FALSE(docs.empty());
	EXPECT_EQ(docs[0].url, "file://" + fixture("docs/readme.txt"));
	EXPECT_NE(error_of([] {
		searchd::read_text_tree(fixture("status"), "", [](corpus_doc &&) {});
	}).find("status: not a directory"),
		std::string::npos);
}
