// Markdown and plain text files as text. Markdown is parsed with cmark and
// only the text a reader sees is kept: link and image targets, markup and
// raw HTML go; its first heading is its title. Plain text is titled by a
// reStructuredText heading at its top, as READMEs are written. Both are
// decoded to UTF-8 first.
#include <algorithm>
#include <cmark.h>
#include <memory>
#include <sstream>

#include "charset.h"
#include "document_text.h"
#include "text/text_util.h"

namespace searchd {

namespace {

// A title taken from a heading line is cut to this many bytes.
const size_t LINE_TITLE_MAX = 120;
// The characters a reStructuredText heading is under- and overlined with.
const char ADORNMENTS[] = "=-~^\"'`#*+:._";

bool is_block(cmark_node_type type)
{
	return type >= CMARK_NODE_FIRST_BLOCK && type <= CMARK_NODE_LAST_BLOCK;
}

// The visible text under `root`, a line break after each block. cmark's
// iterator rather than recursion, as quotes and lists nest without limit.
void append_visible_text(cmark_node *root, std::string &out)
{
	std::unique_ptr<cmark_iter, decltype(&cmark_iter_free)> walk(cmark_iter_new(root),
		cmark_iter_free);
	for (cmark_event_type event = cmark_iter_next(walk.get()); event != CMARK_EVENT_DONE;
		event = cmark_iter_next(walk.get())) {
		cmark_node *node = cmark_iter_get_node(walk.get());
		cmark_node_type type = cmark_node_get_type(node);
		if (event == CMARK_EVENT_EXIT) {
			if (is_block(type))
				out += '\n';
			continue;
		}
		switch (type) {
		case CMARK_NODE_TEXT:
		case CMARK_NODE_CODE: out += cmark_node_get_literal(node); break;
		case CMARK_NODE_CODE_BLOCK:
			out += cmark_node_get_literal(node);
			out += '\n';
			break;
		case CMARK_NODE_SOFTBREAK:
		case CMARK_NODE_LINEBREAK: out += '\n'; break;
		default: break;  // raw HTML and the markup of containers
		}
	}
}

cmark_node *first_heading(cmark_node *document)
{
	for (cmark_node *node = cmark_node_first_child(document); node != nullptr;
		node = cmark_node_next(node))
		if (cmark_node_get_type(node) == CMARK_NODE_HEADING)
			return node;
	return nullptr;
}

size_t utf8_length(std::string_view text)
{
	size_t length = 0;
	for (size_t at = 0; at < text.size(); at += utf8_sequence_length(text[at]))
		++length;
	return length;
}

// A line of one adornment character repeated, at least `min_length` long.
bool is_adornment(std::string_view line, size_t min_length)
{
	while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
		line.remove_suffix(1);
	return line.size() >= std::max<size_t>(min_length, 2) &&
		std::string_view(ADORNMENTS).find(line[0]) != std::string_view::npos &&
		line.find_first_not_of(line[0]) == std::string_view::npos;
}

// The heading the text opens with: its first line of words, over- or
// underlined at least as long; empty when the text opens otherwise.
std::string opening_heading(const std::string &text)
{
	std::istringstream lines(text);
	std::string line, title;
	while (std::getline(lines, line)) {
		if (!title.empty())
			return is_adornment(line, utf8_length(title))
				? std::string(utf8_prefix(title, LINE_TITLE_MAX))
				: "";
		title = squeeze_spaces(line);
		if (is_adornment(line, 1))
			title.clear();  // the overline
	}
	return "";
}

}  // namespace

document_text markdown_document_text(std::string_view bytes)
{
	std::string utf8 = text_to_utf8(bytes);
	std::unique_ptr<cmark_node, decltype(&cmark_node_free)>
		document(cmark_parse_document(utf8.data(), utf8.size(), CMARK_OPT_DEFAULT),
			cmark_node_free);
	document_text result;
	if (!document)
		return result;
	append_visible_text(document.get(), result.text);
	if (cmark_node *heading = first_heading(document.get())) {
		std::string heading_text;
		append_visible_text(heading, heading_text);
		result.title = squeeze_spaces(heading_text);
	}
	return result;
}

document_text plain_document_text(std::string_view bytes)
{
	document_text result;
	result.text = text_to_utf8(bytes);
	result.title = opening_heading(result.text);
	return result;
}

}  // namespace searchd
