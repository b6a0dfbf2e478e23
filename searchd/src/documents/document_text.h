// What a file's bytes say as a document: its title, author and words, in
// UTF-8. HTML goes through libxml2's HTML parser (entities decoded, the
// charset of a byte-order mark or <meta> honoured, markup, attributes,
// scripts and styles left out); Markdown is rendered to its text with cmark,
// so link targets and markup are not taken for words; plain text is only
// decoded, its title the first reStructuredText heading. The other kinds
// each have a reader of their own below. The title is empty when the
// document offers none; the caller then names it by its file.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace searchd {

struct document_text {
	std::string title;
	std::string author;
	std::string text;
	// Why the text stops before the document's end, when it does ("cut
	// short at a NUL byte"); the text up to there is kept.
	std::string cut;
};

// A document its reader cannot read: what() says why ("encrypted").
struct unreadable_document : std::runtime_error {
	using std::runtime_error::runtime_error;
};

// Sets up what the parsers share between threads; once, before threads
// parse at the same time.
void prepare_document_parsers();

document_text html_document_text(std::string_view bytes);
document_text markdown_document_text(std::string_view bytes);
document_text plain_document_text(std::string_view bytes);

// The text of a roff man page as installed, its NAME line the title.
document_text man_document_text(std::string_view bytes);

// PDF through poppler: the text of every page, title and author from the
// document's information. Throws unreadable_document.
document_text pdf_document_text(std::string_view bytes);

// Zipped office documents and books through libarchive and libxml2, each
// within bounds on what the zip may unpack. Throw unreadable_document.
// OpenDocument: content.xml's text, meta.xml's title and initial creator.
document_text opendocument_text(std::string_view bytes);
// Office Open XML: the words of a document's body, a sheet's cells or the
// slides in order; docProps/core.xml's title and creator.
document_text office_open_xml_text(std::string_view bytes);
// EPUB: the chapters in the order of the book's spine, read as HTML; the
// package's title and creator.
document_text epub_document_text(std::string_view bytes);

}  // namespace searchd
