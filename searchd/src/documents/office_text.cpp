// Zipped documents as text: OpenDocument, Office Open XML and EPUB. The zip
// is unpacked by zip_members within its bounds; each XML member goes through
// libxml2 without network, entity substitution or its "huge" option, so
// nesting stops at the parser's depth limit and entities are never expanded.
#include <algorithm>
#include <cstring>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <memory>
#include <vector>

#include "archive_reading.h"
#include "document_text.h"
#include "text/text_util.h"

namespace searchd {

namespace {

// With no recover option, XML that is not well-formed gives a null document, and as errors and
// warnings are silenced, that null is the only sign of failure.
const int XML_OPTIONS = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// Elements after which a line ends, or a space stands, in the text, by
// their local name; words split over runs (w:r) are not pulled apart.
const char *const LINE_ELEMENTS[] = {"p", "h", "br", "line-break", "tr", "row", "si", "list-item",
	"table-row"};
const char *const SPACE_ELEMENTS[] = {"s", "tab", "tc", "table-cell", "c"};

using xml_document = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;

// Both kinds of office file say they are UTF-8; forcing it keeps iconv out.
xml_document parse_xml(const std::string &bytes)
{
	return xml_document(xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr,
				    "UTF-8", XML_OPTIONS),
		xmlFreeDoc);
}

// N is deduced from the array, so the name lists above can grow without a count to keep. Call it
// for elements only.
template <size_t N>
bool named_one_of(const xmlNode *node, const char *const (&names)[N])
{
	for (const char *name : names)
		if (std::strcmp(reinterpret_cast<const char *>(node->name), name) == 0)
			return true;
	return false;
}

bool named(const xmlNode *node, const char *name)
{
	// The type is tested first because libxml2 gives text and comment nodes names of its own,
	// which could match a wanted name.
	return node->type == XML_ELEMENT_NODE &&
		std::strcmp(reinterpret_cast<const char *>(node->name), name) == 0;
}

// Recursion is bounded by the parser's depth limit.
void append_xml_text(const xmlNode *node, std::string &out)
{
	// Siblings are walked by this loop and only children by recursion, so a long document does not
	// deepen the stack, only a nested one.
	for (; node != nullptr; node = node->next) {
		if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
			out += reinterpret_cast<const char *>(node->content);
			continue;
		}
		// Comments, processing instructions and unexpanded entity references end here and add no
		// text.
		if (node->type != XML_ELEMENT_NODE)
			continue;
		append_xml_text(node->children, out);
		// The break follows the children, so a table cell with one paragraph "a" gives "a", a line
		// break and then a space.
		if (named_one_of(node, LINE_ELEMENTS))
			out += '\n';
		else if (named_one_of(node, SPACE_ELEMENTS))
			out += ' ';
	}
}

const xmlNode *first_named(const xmlNode *node, const char *name)
{
	// Depth first, in document order: a node's whole subtree is searched before its next sibling.
	for (; node != nullptr; node = node->next) {
		if (named(node, name))
			return node;
		if (const xmlNode *found = first_named(node->children, name))
			return found;
	}
	return nullptr;
}

std::string named_text(const xmlDoc *doc, const char *name)
{
	std::string text;
	// The children are passed, not the element itself: append_xml_text goes on to the siblings of
	// the node it is given, so the text after the element would come along. Without such an
	// element the text stays empty.
	if (const xmlNode *found = first_named(xmlDocGetRootElement(doc), name))
		append_xml_text(found->children, text);
	return squeeze_spaces(text);
}

std::string attribute(const xmlNode *node, const char *name)
{
	// xmlGetProp returns a copy that the caller has to free, or null when there is no such
	// attribute. A missing attribute and an empty one look the same to callers.
	std::unique_ptr<xmlChar, decltype(xmlFree)> value(xmlGetProp(node,
								  reinterpret_cast<const xmlChar *>(
									  name)),
		xmlFree);
	return value ? reinterpret_cast<const char *>(value.get()) : "";
}

xml_document member_xml(const std::map<std::string, std::string> &members, const std::string &name)
{
	auto member = members.find(name);
	if (member == members.end())
		throw unreadable_document("no " + name + " in the zip");
	xml_document doc = parse_xml(member->second);
	if (!doc)
		throw unreadable_document(name + " is no well-formed XML");
	return doc;
}

void append_member_text(const std::map<std::string, std::string> &members, const std::string &name,
	std::string &out)
{
	// The document owns its nodes, so it has to stay alive while the text is gathered.
	xml_document doc = member_xml(members, name);
	append_xml_text(xmlDocGetRootElement(doc.get()), out);
	// Keeps the last word of one member apart from the first of the next.
	out += '\n';
}

// Title and author from a metadata member, if the zip has it: the author
// from the first of `authors` that is there.
void read_metadata(const std::map<std::string, std::string> &members, const std::string &name,
	std::initializer_list<const char *> authors, document_text &result)
{
	// A missing metadata member is fine, but one that is not well-formed still throws from
	// member_xml and fails the whole document.
	if (members.count(name) == 0)
		return;
	xml_document doc = member_xml(members, name);
	result.title = named_text(doc.get(), "title");
	// An author element that is there but empty counts as missing, so the next name is tried.
	for (const char *author : authors)
		if (result.author.empty())
			result.author = named_text(doc.get(), author);
}

bool starts_with(const std::string &text, std::string_view start)
{
	return text.compare(0, start.size(), start) == 0;
}

// The number in "ppt/slides/slide12.xml", so slide 10 comes after slide 9.
unsigned long part_number(const std::string &name)
{
	// In "ppt/slides/slide12.xml" the dot is at 18 and start moves back to 16, giving 12. The name
	// must contain a dot, which numbered_parts sees to.
	size_t end = name.rfind('.');
	size_t start = end;
	while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9')
		--start;
	// A name without digits counts as 0. At most nine digits are read, so the value fits even a
	// 32-bit unsigned long and std::stoul cannot overflow.
	return start == end ? 0 : std::stoul(name.substr(start, std::min<size_t>(end - start, 9)));
}

// Members under `folder` ending in ".xml", in the order of their numbers.
std::vector<std::string> numbered_parts(const std::map<std::string, std::string> &members,
	const std::string &folder)
{
	std::vector<std::string> parts;
	for (const auto &[name, data] : members)
		if (starts_with(name, folder) &&
			name.find('/', folder.size()) == std::string::npos && name.size() > 4 &&
			name.compare(name.size() - 4, 4, ".xml") == 0)
			parts.push_back(name);
	// The map yields names in byte order, slide10 before slide2. Parts with equal numbers keep
	// that order.
	std::stable_sort(parts.begin(), parts.end(),
		[](const std::string &a, const std::string &b) {
			return part_number(a) < part_number(b);
		});
	return parts;
}

bool is_xml_name(const std::string &name)
{
	// The size is tested first, as size() - 4 would wrap around for a shorter name and compare
	// would throw.
	return name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0;
}

// A path relative to the folder of `base`, with "." and ".." resolved.
std::string resolved_path(const std::string &base, const std::string &relative)
{
	// Without a slash in `base`, rfind gives npos, npos + 1 is 0 and the folder is empty.
	// "OEBPS/book.opf" with "../Text/a.xhtml" joins to "OEBPS/../Text/a.xhtml" and ends as
	// "Text/a.xhtml".
	std::string joined = base.substr(0, base.rfind('/') + 1) + relative;
	std::vector<std::string> parts;
	size_t start = 0;
	while (start <= joined.size()) {
		size_t end = std::min(joined.find('/', start), joined.size());
		std::string part = joined.substr(start, end - start);
		if (part == "..") {
			// A ".." above the top of the zip is dropped.
			if (!parts.empty())
				parts.pop_back();
		} else if (!part.empty() && part != ".") {
			parts.push_back(part);
		}
		start = end + 1;
	}
	std::string path;
	for (const std::string &part : parts)
		path += (path.empty() ? "" : "/") + part;
	return path;
}

}  // namespace

document_text opendocument_text(std::string_view bytes)
{
	std::map<std::string, std::string> members =
		zip_members(bytes, [](const std::string &name) {
			return name == "content.xml" || name == "meta.xml";
		});
	document_text result;
	read_metadata(members, "meta.xml", {"initial-creator", "creator"}, result);
	// Unlike the metadata, the content is required: member_xml throws without it.
	append_member_text(members, "content.xml", result.text);
	return result;
}

document_text office_open_xml_text(std::string_view bytes)
{
	std::map<std::string, std::string> members =
		zip_members(bytes, [](const std::string &name) {
			return name == "docProps/core.xml" || name == "word/document.xml" ||
				name == "xl/sharedStrings.xml" ||
				((starts_with(name, "ppt/slides/slide") ||
					 starts_with(name, "xl/worksheets/sheet")) &&
					is_xml_name(name));
		});
	document_text result;
	read_metadata(members, "docProps/core.xml", {"creator"}, result);
	std::vector<std::string> parts;
	if (members.count("word/document.xml") > 0)
		parts.push_back("word/document.xml");
	if (members.count("xl/sharedStrings.xml") > 0)
		parts.push_back("xl/sharedStrings.xml");
	// The whole folder can be asked for here, since the filter above let through only names
	// starting with "slide" or "sheet".
	for (const char *folder : {"ppt/slides/", "xl/worksheets/"})
		for (std::string &part : numbered_parts(members, folder))
			parts.push_back(std::move(part));
	if (parts.empty())
		throw unreadable_document("no document, sheet or slide in the zip");
	for (const std::string &part : parts)
		append_member_text(members, part, result.text);
	return result;
}

document_text epub_document_text(std::string_view bytes)
{
	// Chapter names are known only once the package is read, so nearly all members are unpacked up
	// front.
	std::map<std::string, std::string> members =
		zip_members(bytes, [](const std::string &name) {
			return !name.empty() && name != "mimetype" && name.back() != '/';
		});
	xml_document container = member_xml(members, "META-INF/container.xml");
	const xmlNode *rootfile = first_named(xmlDocGetRootElement(container.get()), "rootfile");
	// This path counts from the root of the zip, so it is a member name as it stands.
	std::string package_name = rootfile != nullptr ? attribute(rootfile, "full-path") : "";
	if (package_name.empty())
		throw unreadable_document("META-INF/container.xml names no package");
	xml_document package = member_xml(members, package_name);
	document_text result;
	result.title = named_text(package.get(), "title");
	result.author = named_text(package.get(), "creator");
	std::map<std::string, std::string> hrefs;  // by manifest id
	const xmlNode *root = xmlDocGetRootElement(package.get());
	if (const xmlNode *manifest = first_named(root, "manifest"))
		for (const xmlNode *item = manifest->children; item != nullptr; item = item->next)
			if (named(item, "item"))
				hrefs[attribute(item, "id")] = attribute(item, "href");
	// The spine gives the reading order. Without one the text stays empty and no error is raised.
	const xmlNode *spine = first_named(root, "spine");
	for (const xmlNode *ref = spine ? spine->children : nullptr; ref != nullptr;
		ref = ref->next) {
		if (!named(ref, "itemref"))
			continue;
		std::string href;
		auto item = hrefs.find(attribute(ref, "idref"));
		// An itemref with an unknown id or an undecodable href is skipped, as is a chapter absent
		// from the zip, so the other chapters are still read.
		if (item == hrefs.end() || !percent_decode(item->second, false, href))
			continue;
		// Hrefs are relative to the package file, not to the root of the zip.
		auto chapter = members.find(resolved_path(package_name, href));
		if (chapter == members.end())
			continue;
		document_text text = html_document_text(chapter->second);
		result.text += text.text;
		result.text += '\n';
		// Only the first cut is reported; later chapters are still added.
		if (result.cut.empty() && !text.cut.empty())
			result.cut = "a chapter " + text.cut;
	}
	return result;
}

}  // namespace searchd
