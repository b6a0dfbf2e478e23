// What a file's bytes say as a document: its title and its words, in UTF-8.
// HTML goes through libxml2's HTML parser (entities decoded, the charset of
// a byte-order mark or <meta> honoured, markup, attributes, scripts and
// styles left out); Markdown is rendered to its text with cmark, so link
// targets and markup are not taken for words; plain text is only decoded.
// The title is empty when the file offers none.
#pragma once

#include <string>
#include <string_view>

namespace searchd {

struct document_text {
	std::string title;
	std::string text;
};

// Sets up what the parsers share between threads; once, before threads
// parse at the same time.
void prepare_document_parsers();

document_text html_document_text(std::string_view bytes);
document_text markdown_document_text(std::string_view bytes);
document_text plain_document_text(std::string_view bytes);

}  // namespace searchd
