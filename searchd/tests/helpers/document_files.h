// Documents of each kind the indexer reads, made by the tests themselves:
// PDF written object by object, zips (OpenDocument, Office Open XML, EPUB)
// written member by member, and single compressed streams written with
// libarchive, as are tars, so no fixture comes from anywhere but here.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace searchd_test {

struct pdf_options {
	std::string title;
	std::string author;
	// Standard security with a user password: a reader cannot open it.
	bool encrypted = false;
	// Each page's content stream deflated, as most PDFs are.
	bool deflated = false;
	// Pages given as whole content streams rather than texts, with more
	// in their resources (after /Font) and objects numbered from
	// 6 + 2 * pages on.
	bool content_streams = false;
	std::string page_resources;
	std::vector<std::string> extra_objects;
};

// A PDF of one page per text, each shown in Helvetica; `pages` are the
// content of PDF string literals, so ( ) and \ are to be escaped.
std::string pdf_file(const std::vector<std::string> &pages, const pdf_options &options = {});

// A stream object of `content`, deflated when asked.
std::string pdf_stream(const std::string &content, bool deflate,
	const std::string &dictionary = "");

// A zip of the members given, in that order, stored.
std::string zip_file(const std::vector<std::pair<std::string, std::string>> &members);

// A tar of the files given, in that order, compressed by `filter` ("gzip",
// "bzip2", "xz", "zstd") or not ("none").
std::string tar_file(const std::vector<std::pair<std::string, std::string>> &members,
	const std::string &filter);

// `bytes` as one stream compressed by `filter`: "gzip", "bzip2", "xz" or "zstd".
std::string compressed(const std::string &bytes, const std::string &filter);

// Small documents of each zipped kind, holding `word` in their text.
std::string odt_file(const std::string &title, const std::string &author, const std::string &word);
std::string docx_file(const std::string &title, const std::string &word);
std::string xlsx_file(const std::string &title, const std::string &word);
std::string pptx_file(const std::string &title, const std::vector<std::string> &slides);
// Chapters listed in the spine in the order given, stored in the zip in
// the reverse order.
std::string epub_file(const std::string &title, const std::string &author,
	const std::vector<std::string> &chapters);

}  // namespace searchd_test
