// A folder of awkwardly named and encoded files, indexed by the command and
// searched over HTTP as a person would: every file is found once, every
// link is a well-formed file:// URL that decodes back to that file, and
// every title reads as the file's own words in UTF-8.
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>

#include "child_process.h"
#include "searchd_fixture.h"

namespace {

// Every file holds this word, after its first line, so that one search
// finds them all and no title carries its highlight.
const char SHARED_WORD[] = "zebracorpus";
// Only the length is used below, to find where the link begins in a hit. The text has to match the
// markup of the results page byte for byte, or the links are cut in the wrong place.
const char HIT_START[] = "<p class=g><a class=l href=\"";

// The bytes are written to disk as they stand and compared again at the end. The title is the
// expected one in UTF-8, after the page's HTML references are decoded.
struct odd_file {
	const char *name;  // case name
	std::string path;  // relative, bytes as on disk
	std::string bytes;
	std::string title;
};

// A plain text's title is the heading it opens with, so each head is
// underlined as reStructuredText does.
std::string with_word(const std::string &head)
{
	return head + "\n" + std::string(40, '=') + "\n" + SHARED_WORD + "\n";
}

const std::vector<odd_file> &odd_files()
{
	static const std::vector<odd_file> files = {
		{"space", "a b.md", with_word("# Space in the name"), "Space in the name"},
		{"plus", "a+b.md", with_word("# Plus in the name"), "Plus in the name"},
		{"percent", "100%.txt", with_word("Percent in the name"), "Percent in the name"},
		{"hash", "hash#tag.txt", with_word("Hash in the name"), "Hash in the name"},
		{"question mark", "what?.txt", with_word("Question in the name"),
			"Question in the name"},
		{"utf-8 name", "caf\xc3\xa9 na\xc3\xafve.txt", with_word("Accented name"),
			"Accented name"},
		{"latin-1 name", "ol\xe9.txt", with_word("Latin-1 byte in the name"),
			"Latin-1 byte in the name"},
		{"latin-1 name, no title", "caf\xe9.html", std::string("<p>") + SHARED_WORD,
			"caf\ufffd.html"},
		{"newline", "new\nline.txt", with_word("Newline in the name"),
			"Newline in the name"},
		{"folder with space", "sub dir/inner file.txt", with_word("In a spaced folder"),
			"In a spaced folder"},
		{"utf-8 with bom", "bom.txt", "\xef\xbb\xbf" + with_word("Caf\xc3\xa9 with a mark"),
			"Café with a mark"},
		{"utf-16le", "utf16.txt",
			"\xff\xfe" +
				searchd_test::
					unicode_bytes(U"Café sixteen\n============\nzebracorpus\n",
						2, false),
			"Café sixteen"},
		{"utf-16le without a mark", "utf16-unmarked.txt",
			searchd_test::unicode_bytes(U"Naïve sixteen\n=============\nzebracorpus\n",
				2, false),
			"Naïve sixteen"},
		{"utf-16be without a mark", "utf16be-unmarked.html",
			searchd_test::unicode_bytes(U"<title>Big énd</title><p>zebracorpus", 2,
				true),
			"Big énd"},
		{"iso-8859-1", "latin1.txt",
			with_word("Cr\xe8me br\xfbl\xe9"
				  "e \xe0 la fran\xe7"
				  "aise"),
			"Crème brûlée à la française"},
		{"windows-1252", "cp1252.txt", with_word("\x93Quoted\x94 price \x80 5 \x96 cheap"),
			"\u201cQuoted\u201d price \u20ac 5 \u2013 cheap"},
		{"named entities", "entities.html",
			std::string("<title>Caf&eacute; &amp; cr&egrave;me</title><p>") +
				SHARED_WORD,
			"Café & crème"},
		{"broken html", "broken.html",
			std::string("<html><title>Broken <i>markup</title><p>unclosed <b>") +
				SHARED_WORD + "</div></span",
			"Broken markup"},
		{"meta charset", "meta.html",
			std::string(
				"<meta charset=\"windows-1252\"><title>Na\xefve \x93meta\x94</title>") +
				SHARED_WORD,
			"Naïve \u201cmeta\u201d"},
	};
	return files;
}

// The parameter is unsigned because std::isalnum is undefined for negative values. In the default
// C locale bytes above 0x7f are refused, so a link has to escape them.
bool is_unreserved(unsigned char c)
{
	return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// The path of a file:// URL, as urllib.parse would give it: false unless
// the URL is "file://" with an empty host and a path of only unreserved
// characters, "/" and %XX escapes.
bool file_url_path(const std::string &url, std::string &path)
{
	const std::string scheme = "file:///";
	if (url.compare(0, scheme.size(), scheme) != 0)
		return false;
	path.clear();
	for (size_t i = scheme.size() - 1; i < url.size(); ++i) {
		unsigned char c = url[i];
		// An escape needs both its digits. A "%" without them falls through to the last branch and
		// makes the whole URL invalid.
		if (c == '%' && i + 2 < url.size() && std::isxdigit(url[i + 1]) &&
			std::isxdigit(url[i + 2])) {
			// Each escape gives one raw byte, with no decoding as UTF-8: "%E9" becomes the single
			// byte 0xe9. That way a Latin-1 name can be compared with the name on disk.
			path += static_cast<char>(std::stoi(url.substr(i + 1, 2), nullptr, 16));
			i += 2;
		} else if (c == '/' || is_unreserved(c)) {
			path += static_cast<char>(c);
		} else {
			return false;
		}
	}
	return true;
}

std::string html_unescape(std::string text)
{
	// "&amp;" comes last, so that "&amp;lt;" ends as the text "&lt;" and is not decoded a second
	// time to "<". For the same reason each search goes on one past the character just put in.
	const std::pair<const char *, const char *> references[] = {{"&lt;", "<"}, {"&gt;", ">"},
		{"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
	for (const auto &[escaped, plain] : references)
		for (size_t at = text.find(escaped); at != std::string::npos;
			at = text.find(escaped, at + 1))
			text.replace(at, std::strlen(escaped), plain);
	return text;
}

TEST(OddFiles, AreAllFoundLinkedBackToThemselvesAndTitledReadably)
{
	searchd_test::scratch_dir dir;
	std::string root = dir.path("odd corpus");
	std::filesystem::create_directories(root + "/sub dir");
	std::map<std::string, const odd_file *> by_path;
	for (const odd_file &file : odd_files()) {
		std::string path = root + "/" + file.path;
		searchd_test::write_file(path, file.bytes);
		by_path[path] = &file;
	}
	program_result indexed =
		searchd_test::run_searchd({"index", "--index", dir.path("index"), root + "/."});
	ASSERT_EQ(indexed.exit_status, 0) << indexed.err;
	std::string summary = "indexed " + std::to_string(odd_files().size()) + ", skipped 0";
	EXPECT_NE(indexed.err.find(summary), std::string::npos) << indexed.err;

	searchd_test::served_index service(dir.path("index"));
	searchd_test::raw_reply reply =
		service.get(std::string("/search?num=100&q=") + SHARED_WORD);
	ASSERT_EQ(reply.status(), 200);
	std::vector<std::string> hits = searchd_test::hit_entries(reply.body());
	EXPECT_EQ(hits.size(), odd_files().size());
	std::map<std::string, int> found;
	for (const std::string &hit : hits) {
		size_t url_end = hit.find('"', sizeof HIT_START - 1);
		std::string url =
			hit.substr(sizeof HIT_START - 1, url_end - (sizeof HIT_START - 1));
		std::string path;
		ASSERT_TRUE(file_url_path(url, path)) << url;
		auto file = by_path.find(path);
		ASSERT_NE(file, by_path.end()) << url << " names no file of the corpus";
		++found[path];
		EXPECT_EQ(searchd_test::read_file(path), file->second->bytes) << file->second->name;
		size_t title_start = hit.find("\">", url_end) + 2;
		std::string title =
			html_unescape(hit.substr(title_start, hit.find("</a>") - title_start));
		EXPECT_EQ(title, file->second->title) << file->second->name;
	}
	for (const auto &[path, file] : by_path)
		EXPECT_EQ(found[path], 1) << file->name;
}

}  // namespace
