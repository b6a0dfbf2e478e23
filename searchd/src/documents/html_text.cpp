// HTML files as text through libxml2's forgiving HTML parser: broken markup
// is repaired, not refused. Text nodes are joined, with a line break around
// block elements so that words of neighbouring paragraphs stay apart. Where
// the parser stops before the end of the page, the text so far is kept and
// the document says it is cut short. libxml2's own messages are not shown:
// what matters of them is in that report.
#include <algorithm>
#include <cctype>
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>
#include <memory>

#include "charset.h"
#include "document_text.h"
#include "text/text_util.h"

namespace searchd {

namespace {

// XML_PARSE_HUGE lifts the parser's limit of 256 nested elements, past
// which it drops the rest of the page.
const int PARSE_OPTIONS = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
	HTML_PARSE_NONET | XML_PARSE_HUGE;
const size_t DECLARATION_SCAN_BYTES = 1024;

const char *const DROPPED_ELEMENTS[] = {"script", "style", "template"};
const char *const BLOCK_ELEMENTS[] = {"address", "article", "aside", "blockquote", "br", "dd",
	"div", "dl", "dt", "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hr",
	"li", "main", "nav", "ol", "p", "pre", "section", "table", "td", "th", "title", "tr", "ul"};

template <size_t N>
bool is_one_of(const xmlChar *name, const char *const (&names)[N])
{
	for (const char *candidate : names)
		if (xmlStrcasecmp(name, reinterpret_cast<const xmlChar *>(candidate)) == 0)
			return true;
	return false;
}

// The node after `node` in document order, skipping its children when
// `into_children` is false; null past the last node under `top`. `leave` is
// called for each element left on the way up. A loop, not a recursion:
// the parser nests elements as deep as the page does.
template <class Leave>
const xmlNode *next_node(const xmlNode *node, const xmlNode *top, bool into_children, Leave leave)
{
	if (into_children && node->children != nullptr)
		return node->children;
	if (into_children)
		leave(node);
	while (node->next == nullptr) {
		node = node->parent;
		if (node == nullptr || node == top)
			return nullptr;
		leave(node);
	}
	return node->next;
}

bool is_kept_element(const xmlNode *node)
{
	return node->type == XML_ELEMENT_NODE && !is_one_of(node->name, DROPPED_ELEMENTS);
}

// The text of the nodes from `first` on and under them, with a line break
// around block elements.
void append_text(const xmlNode *first, std::string &out)
{
	if (first == nullptr)
		return;
	auto leave = [&out](const xmlNode *element) {
		if (is_one_of(element->name, BLOCK_ELEMENTS))
			out += '\n';
	};
	for (const xmlNode *node = first; node != nullptr;) {
		if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE)
			out += reinterpret_cast<const char *>(node->content);
		bool kept = is_kept_element(node);
		if (kept && is_one_of(node->name, BLOCK_ELEMENTS))
			out += '\n';
		node = next_node(node, first->parent, kept, leave);
	}
}

const xmlNode *first_element(const xmlNode *root, const char *name)
{
	if (root == nullptr)
		return nullptr;
	for (const xmlNode *node = root; node != nullptr;
		node = next_node(node, root->parent, node->type == XML_ELEMENT_NODE,
			[](const xmlNode *) {})) {
		if (node->type == XML_ELEMENT_NODE &&
			xmlStrcasecmp(node->name, reinterpret_cast<const xmlChar *>(name)) == 0)
			return node;
	}
	return nullptr;
}

std::string element_text(const xmlNode *element)
{
	std::string text;
	if (element != nullptr)
		append_text(element->children, text);
	return squeeze_spaces(text);
}

bool has_case_insensitive(std::string_view text, std::string_view word)
{
	auto at = std::search(text.begin(), text.end(), word.begin(), word.end(),
		[](unsigned char a, unsigned char b) {
			return std::tolower(a) == std::tolower(b);
		});
	return at != text.end();
}

bool has_byte_order_mark(std::string_view bytes)
{
	for (std::string_view mark : {"\xef\xbb\xbf", "\xff\xfe", "\xfe\xff"})
		if (bytes.substr(0, mark.size()) == mark)
			return true;
	return false;
}

// Whether the parser is to read the page's charset from its <meta>: only when
// the page has one near its start, as browsers look for it, and no
// byte-order mark, which outranks it.
bool parser_reads_charset(std::string_view bytes)
{
	return !has_byte_order_mark(bytes) &&
		has_case_insensitive(bytes.substr(0, DECLARATION_SCAN_BYTES), "charset");
}

// Why the parser stopped before the end of its input, when it did: at a
// NUL byte, or where it could not convert from the page's charset, leaving
// bytes unconverted.
std::string where_parser_stopped(const htmlParserCtxt &parser)
{
	const xmlParserInput *input = parser.input;
	if (input == nullptr)
		return "";
	if (input->cur != nullptr && input->end != nullptr && input->cur < input->end)
		return *input->cur == 0 ? "cut short at a NUL byte"
					: "cut short where its parser stopped";
	if (input->buf != nullptr && input->buf->raw != nullptr && xmlBufUse(input->buf->raw) > 0)
		return "cut short where its charset cannot be converted";
	return "";
}

void ignore_message(void *, const char *, ...) {}

}  // namespace

void prepare_document_parsers()
{
	xmlInitParser();
	// For this thread and those that use libxml2 later.
	xmlSetGenericErrorFunc(nullptr, ignore_message);
	xmlThrDefSetGenericErrorFunc(nullptr, ignore_message);
}

document_text html_document_text(std::string_view bytes)
{
	// Else decoded here like any text, so the parser's Latin-1 default never applies.
	std::string decoded;
	std::string_view input = bytes;
	const char *encoding = nullptr;
	if (!parser_reads_charset(bytes)) {
		decoded = text_to_utf8(bytes);
		input = decoded;
		encoding = "UTF-8";
	}
	// The parser converts from a charset the page declares itself.
	std::unique_lock<std::mutex> converting(converter_lock(), std::defer_lock);
	if (has_case_insensitive(input, "charset"))
		converting.lock();
	document_text result;
	std::unique_ptr<htmlParserCtxt, decltype(&htmlFreeParserCtxt)> parser(htmlNewParserCtxt(),
		htmlFreeParserCtxt);
	if (!parser)
		return result;
	std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(htmlCtxtReadMemory(parser.get(),
								   input.data(),
								   static_cast<int>(input.size()),
								   nullptr, encoding,
								   PARSE_OPTIONS),
		xmlFreeDoc);
	if (converting.owns_lock())
		converting.unlock();
	result.cut = where_parser_stopped(*parser);
	if (!doc)
		return result;
	const xmlNode *root = xmlDocGetRootElement(doc.get());
	result.title = element_text(first_element(root, "title"));
	if (result.title.empty())
		result.title = element_text(first_element(root, "h1"));
	append_text(root, result.text);
	// A <meta> charset the parser cannot convert from leaves the bytes as they were.
	make_valid_utf8(result.title);
	make_valid_utf8(result.text);
	return result;
}

}  // namespace searchd
