// Markdown and plain text files as text. Markdown is parsed with cmark and
// only the text a reader sees is kept: link and image targets, markup and
// raw HTML go. Both are decoded to UTF-8 first.
#include <cmark.h>
#include <memory>
#include <sstream>

#include "charset.h"
#include "document_text.h"
#include "text/text_util.h"

namespace searchd {

namespace {

// A title taken from the first line is cut to this many bytes.
const size_t LINE_TITLE_MAX = 120;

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
		if (cmark_node_get_type(node) == CMARK_NODE_HEADING &&
			cmark_node_get_heading_level(node) == 1)
			return node;
	return nullptr;
}

std::string first_line(const std::string &text)
{
	std::istringstream lines(text);
	std::string line;
	while (std::getline(lines, line)) {
		line = squeeze_spaces(line);
		if (!line.empty())
			return std::string(utf8_prefix(line, LINE_TITLE_MAX));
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
	if (result.title.empty())
		result.title = first_line(result.text);
	return result;
}

document_text plain_document_text(std::string_view bytes)
{
	document_text result;
	result.text = text_to_utf8(bytes);
	result.title = first_line(result.text);
	return result;
}

}  // namespace searchd
