// Upstream answers read with libxml2's SAX2 interface, or searx's JSON with
// simdjson (several times faster) and, for what simdjson refuses, with
// nlohmann-json's SAX interface, which reads every JSON document the same
// and tells why a broken one is refused. The handler given to the XML
// parser has no DTD, entity or external-subset callbacks but a getEntity
// that knows only the predefined entities, so a declared entity is never
// stored, let alone expanded.
#include "upstream_feed.h"

#include <cstring>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "document_text.h"
#include "opensearch_namespace.h"
#include "text/text_util.h"

namespace searchd {

namespace {

// The most bytes gathered of one element's text before it is cut.
const size_t TEXT_GATHER_MAX = 64 * 1024;
const char ELLIPSIS[] = "...";

bool is_named(const xmlChar *name, const char *wanted)
{
	return std::strcmp(reinterpret_cast<const char *>(name), wanted) == 0;
}

std::string text_of(const xmlChar *text)
{
	return text != nullptr ? reinterpret_cast<const char *>(text) : "";
}

// One attribute's value from SAX2's array of five pointers per attribute.
// Entities left unreplaced, the parser gives each "&" of the value as
// "&#38;" and every other character as itself.
std::string attribute(int count, const xmlChar **attributes, const char *name)
{
	const std::string ampersand = "&#38;";
	for (int i = 0; i < count; ++i) {
		const xmlChar **at = attributes + 5 * i;
		if (at[1] != nullptr || !is_named(at[0], name))
			continue;
		std::string value(reinterpret_cast<const char *>(at[3]),
			reinterpret_cast<const char *>(at[4]));
		for (size_t amp = value.find(ampersand); amp != std::string::npos;
			amp = value.find(ampersand, amp + 1))
			value.replace(amp, ampersand.size(), "&");
		return value;
	}
	return "";
}

enum class document_kind { unknown, feed, description, other };

// What the parser has read so far.
struct sax_state {
	document_kind kind = document_kind::unknown;
	std::string root;
	int depth = 0;
	// Results feeds.
	feed_page page;
	int item_depth = 0;  // depth of the open item or entry, 0 outside one
	std::string field;  // the item's child whose text is gathered, or the total
	int field_depth = 0;
	std::string text;
	feed_item item;
	std::string summary, content;
	bool items_full = false;
	// Descriptions.
	std::vector<std::pair<std::string, feed_template>> urls;  // type, template
	std::string error;
};

void gather(sax_state &state, const xmlChar *bytes, int length)
{
	if (state.field.empty() || state.text.size() >= TEXT_GATHER_MAX)
		return;
	size_t room = TEXT_GATHER_MAX - state.text.size();
	state.text.append(reinterpret_cast<const char *>(bytes),
		std::min(room, static_cast<size_t>(length)));
}

std::string capped(std::string text, size_t max_bytes)
{
	make_valid_utf8(text);
	text = squeeze_spaces(text);
	if (text.size() <= max_bytes)
		return text;
	return std::string(utf8_prefix(text, max_bytes - (sizeof ELLIPSIS - 1))) + ELLIPSIS;
}

// A description is HTML as often as not: its text, without the markup.
std::string snippet_text(const std::string &description)
{
	if (description.find_first_of("<&") == std::string::npos)
		return capped(description, FEED_SNIPPET_BYTES_MAX);
	return capped(html_document_text(description).text, FEED_SNIPPET_BYTES_MAX);
}

void finish_item(sax_state &state)
{
	feed_item &item = state.item;
	item.url = squeeze_spaces(item.url);
	std::string description = !state.summary.empty() ? state.summary : state.content;
	if (item.url.size() > FEED_URL_BYTES_MAX || !is_followable_link(item.url) ||
		!is_valid_utf8(item.url)) {
		++state.page.left_out;
	} else if (state.page.items.size() < FEED_ITEMS_MAX) {
		item.title = capped(std::move(item.title), FEED_TITLE_BYTES_MAX);
		item.snippet = snippet_text(description);
		state.page.items.push_back(std::move(item));
	} else {
		state.items_full = true;
	}
	state.item = {};
	state.summary.clear();
	state.content.clear();
}

void start_feed_element(sax_state &state, const xmlChar *name, const xmlChar *uri,
	int attribute_count, const xmlChar **attributes)
{
	bool item = is_named(name, "item") || is_named(name, "entry");
	if (state.item_depth == 0 && item) {
		state.item_depth = state.depth;
		return;
	}
	if (state.item_depth == 0) {
		bool opensearch = uri != nullptr &&
			std::strncmp(reinterpret_cast<const char *>(uri), OPENSEARCH_NAMESPACE_ROOT,
				sizeof OPENSEARCH_NAMESPACE_ROOT - 1) == 0;
		if (opensearch && is_named(name, "totalResults")) {
			state.field = "totalResults";
			state.field_depth = state.depth;
		}
		return;
	}
	if (state.depth != state.item_depth + 1 || !state.field.empty())
		return;
	// Atom gives the link as an attribute: the first alternate one.
	if (is_named(name, "link")) {
		std::string rel = attribute(attribute_count, attributes, "rel");
		std::string href = attribute(attribute_count, attributes, "href");
		if (!href.empty() && (rel.empty() || rel == "alternate")) {
			if (state.item.url.empty())
				state.item.url = href;
			return;
		}
	}
	for (const char *wanted : {"title", "link", "description", "summary", "content"})
		if (is_named(name, wanted)) {
			state.field = wanted;
			state.field_depth = state.depth;
			state.text.clear();
		}
}

void end_feed_element(sax_state &state)
{
	if (!state.field.empty() && state.depth == state.field_depth) {
		std::string &text = state.text;
		if (state.field == "totalResults") {
			std::string digits = squeeze_spaces(text);
			if (!digits.empty() && digits.size() <= 15 &&
				digits.find_first_not_of("0123456789") == std::string::npos)
				state.page.total = std::stoul(digits);
			if (state.page.total == 0UL)  // searx says 0 when it does not know
				state.page.total.reset();
		} else if (state.field == "title" && state.item.title.empty()) {
			state.item.title = std::move(text);
		} else if (state.field == "link" && state.item.url.empty()) {
			state.item.url = std::move(text);
		} else if ((state.field == "description" || state.field == "summary") &&
			state.summary.empty()) {
			state.summary = std::move(text);
		} else if (state.field == "content" && state.content.empty()) {
			state.content = std::move(text);
		}
		state.field.clear();
		text.clear();
	}
	if (state.item_depth != 0 && state.depth == state.item_depth) {
		state.item_depth = 0;
		finish_item(state);
	}
}

void start_description_element(sax_state &state, const xmlChar *name, int attribute_count,
	const xmlChar **attributes)
{
	if (state.depth != 2 || !is_named(name, "Url"))
		return;
	std::string rel = attribute(attribute_count, attributes, "rel");
	if (!rel.empty() && rel != "results")
		return;
	feed_template found;
	found.url = attribute(attribute_count, attributes, "template");
	for (auto [key, slot] : {std::pair{"indexOffset", &found.index_offset},
		     std::pair{"pageOffset", &found.page_offset}}) {
		std::string number = attribute(attribute_count, attributes, key);
		if (!number.empty() && number.size() <= 9 &&
			number.find_first_not_of("0123456789") == std::string::npos)
			*slot = std::stol(number);
	}
	state.urls.emplace_back(attribute(attribute_count, attributes, "type"), found);
}

void on_start_element(void *context, const xmlChar *name, const xmlChar *, const xmlChar *uri, int,
	const xmlChar **, int attribute_count, int, const xmlChar **attributes)
{
	auto &state = *static_cast<sax_state *>(context);
	++state.depth;
	if (state.kind == document_kind::unknown) {
		state.root = text_of(name);
		if (is_named(name, "rss") || is_named(name, "feed") || is_named(name, "RDF"))
			state.kind = document_kind::feed;
		else if (is_named(name, "OpenSearchDescription"))
			state.kind = document_kind::description;
		else
			state.kind = document_kind::other;
	}
	if (state.kind == document_kind::feed && !state.items_full)
		start_feed_element(state, name, uri, attribute_count, attributes);
	else if (state.kind == document_kind::description)
		start_description_element(state, name, attribute_count, attributes);
}

void on_end_element(void *context, const xmlChar *, const xmlChar *, const xmlChar *)
{
	auto &state = *static_cast<sax_state *>(context);
	if (state.kind == document_kind::feed && !state.items_full)
		end_feed_element(state);
	--state.depth;
}

void on_characters(void *context, const xmlChar *bytes, int length)
{
	gather(*static_cast<sax_state *>(context), bytes, length);
}

// Only &amp; &lt; &gt; &quot; &apos; are known; any other entity stays unknown.
xmlEntityPtr on_get_entity(void *, const xmlChar *name)
{
	return xmlGetPredefinedEntity(name);
}

void on_error(void *context, xmlErrorPtr error)
{
	auto &state = *static_cast<sax_state *>(context);
	if (!state.error.empty() || error == nullptr || error->level < XML_ERR_ERROR)
		return;
	std::string message = error->message != nullptr ? error->message : "error";
	while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
		message.pop_back();
	state.error = "line " + std::to_string(error->line) + ": " + message;
	make_valid_utf8(state.error);
}

xmlSAXHandler feed_handler()
{
	xmlSAXHandler handler;
	std::memset(&handler, 0, sizeof handler);
	handler.initialized = XML_SAX2_MAGIC;
	handler.startElementNs = on_start_element;
	handler.endElementNs = on_end_element;
	handler.characters = on_characters;
	handler.cdataBlock = on_characters;
	handler.getEntity = on_get_entity;
	handler.serror = on_error;
	return handler;
}

sax_state parse_xml(std::string_view body)
{
	sax_state state;
	if (body.size() > static_cast<size_t>(INT32_MAX))
		throw feed_error("the answer is too big");
	xmlParserCtxtPtr parser =
		xmlCreateMemoryParserCtxt(body.data(), static_cast<int>(body.size()));
	if (parser == nullptr)
		throw feed_error("out of memory for the XML parser");
	xmlCtxtUseOptions(parser, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
	*parser->sax = feed_handler();
	parser->userData = &state;
	xmlParseDocument(parser);
	bool well_formed = parser->wellFormed != 0;
	// A document type makes the parser keep one of its own, whatever the
	// handler: it stores the declarations there, which no callback reads.
	xmlFreeDoc(parser->myDoc);
	xmlFreeParserCtxt(parser);
	if (!well_formed)
		throw feed_error("not well-formed XML: " +
			(state.error.empty() ? std::string("cut short") : state.error));
	return state;
}

std::string_view trimmed_start(std::string_view body)
{
	if (body.substr(0, 3) == "\xef\xbb\xbf")
		body.remove_prefix(3);
	size_t first = body.find_first_not_of(" \t\r\n");
	return first == std::string_view::npos ? std::string_view() : body.substr(first);
}

// What is read of searx's answer: of the top-level object, its
// "number_of_results" and the "url", "title" and "content" strings of each
// object in its "results" list. A key given twice counts as its last.
struct searx_fields {
	struct result {
		std::string url, title, content;
	};

	bool is_object = false;  // the answer is an object
	bool has_results = false;  // its "results" is a list
	std::vector<result> results;
	unsigned long total = 0;  // its "number_of_results", when a whole number
};

// The fields of an answer that simdjson parses; false for one it refuses,
// whatever the reason (broken, integers past 64 bits, nesting past its depth).
bool read_searx_parsed(std::string_view body, searx_fields &out)
{
	// A copy with the padding simdjson reads past the end, so that it
	// never reads past the answer's own buffer.
	simdjson::padded_string padded(body);
	simdjson::dom::parser parser;
	simdjson::dom::element root;
	if (parser.parse(padded).get(root) != simdjson::SUCCESS)
		return false;
	simdjson::dom::object answer;
	if (root.get(answer) != simdjson::SUCCESS)
		return true;
	out.is_object = true;
	for (auto [key, value] : answer) {
		if (key == "number_of_results") {
			uint64_t number = 0;
			out.total = value.get(number) == simdjson::SUCCESS ? number : 0;
		} else if (key == "results") {
			out.results.clear();
			simdjson::dom::array list;
			out.has_results = value.get(list) == simdjson::SUCCESS;
			if (!out.has_results)
				continue;
			for (simdjson::dom::element each : list) {
				simdjson::dom::object result;
				if (each.get(result) != simdjson::SUCCESS)
					continue;
				searx_fields::result &kept = out.results.emplace_back();
				for (auto [name, field] : result) {
					std::string *into = name == "url" ? &kept.url
						: name == "title"         ? &kept.title
						: name == "content"       ? &kept.content
									  : nullptr;
					std::string_view text;
					if (into != nullptr)
						into->assign(field.get(text) == simdjson::SUCCESS
								? text
								: std::string_view());
				}
			}
		}
	}
	return true;
}

// The same fields read as nlohmann-json parses, no tree built.
class searx_reader : public nlohmann::json_sax<nlohmann::json>, public searx_fields {
public:
	bool null() override { return true; }
	bool boolean(bool) override { return true; }
	bool number_integer(number_integer_t) override { return true; }
	bool number_unsigned(number_unsigned_t number) override
	{
		if (depth_ == ROOT && member_ == member::total)
			total = number;
		return true;
	}
	bool number_float(number_float_t, const string_t &) override { return true; }
	bool string(string_t &text) override
	{
		if (depth_ == RESULT && in_result_ && field_ != nullptr)
			*field_ = std::move(text);
		return true;
	}
	bool binary(binary_t &) override { return true; }
	bool start_object(std::size_t) override
	{
		++depth_;
		if (depth_ == ROOT)
			is_object = true;
		else if (depth_ == RESULT && in_results_) {
			in_result_ = true;
			results.emplace_back();
		}
		return true;
	}
	bool key(string_t &name) override
	{
		if (depth_ == ROOT)
			root_key(name);
		else if (depth_ == RESULT && in_result_)
			result_key(name);
		return true;
	}
	bool end_object() override
	{
		if (depth_ == RESULT)
			in_result_ = false;
		--depth_;
		return true;
	}
	bool start_array(std::size_t) override
	{
		++depth_;
		if (depth_ == RESULTS && member_ == member::results) {
			has_results = true;
			in_results_ = true;
		}
		return true;
	}
	bool end_array() override
	{
		if (depth_ == RESULTS)
			in_results_ = false;
		--depth_;
		return true;
	}
	bool parse_error(std::size_t, const std::string &,
		const nlohmann::detail::exception &) override
	{
		return false;
	}

private:
	// Depths: inside the answer, its results list, one result.
	static const int ROOT = 1, RESULTS = 2, RESULT = 3;
	enum class member { other, results, total };

	void root_key(const std::string &name)
	{
		member_ = name == "results"           ? member::results
			: name == "number_of_results" ? member::total
						      : member::other;
		// A later value of the key stands for the earlier one.
		if (member_ == member::results) {
			has_results = false;
			results.clear();
		} else if (member_ == member::total) {
			total = 0;
		}
	}
	void result_key(const std::string &name)
	{
		result &at = results.back();
		field_ = name == "url"      ? &at.url
			: name == "title"   ? &at.title
			: name == "content" ? &at.content
					    : nullptr;
		if (field_ != nullptr)
			field_->clear();  // only a string counts, and only the last
	}
	int depth_ = 0;
	member member_ = member::other;
	bool in_results_ = false, in_result_ = false;
	std::string *field_ = nullptr;  // the result member read, if kept
};

feed_page parse_searx_json(std::string_view body)
{
	searx_reader answer;
	bool read = read_searx_parsed(body, answer) || nlohmann::json::sax_parse(body, &answer);
	if (!read || !answer.is_object)
		throw feed_error("not a JSON object");
	if (!answer.has_results)
		throw feed_error("JSON without a \"results\" list");
	sax_state state;
	for (searx_fields::result &result : answer.results) {
		state.item.url = std::move(result.url);
		state.item.title = std::move(result.title);
		state.summary = std::move(result.content);
		finish_item(state);
		if (state.items_full)
			break;
	}
	if (answer.total > 0)
		state.page.total = answer.total;
	return std::move(state.page);
}

// The scheme, host and port of an absolute URL, without its path.
std::string origin_of(const std::string &url)
{
	size_t host = url.find("://");
	if (host == std::string::npos)
		return "";
	size_t path = url.find_first_of("/?#", host + 3);
	return url.substr(0, path);
}

}  // namespace

bool is_followable_link(std::string_view url)
{
	size_t colon = url.find(':');
	if (colon == std::string_view::npos || colon > 5)
		return false;
	std::string scheme(url.substr(0, colon));
	for (char &c : scheme)
		c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
	return (scheme == "http" || scheme == "https" || scheme == "ftp") &&
		url.substr(colon, 3) == "://" && url.size() > colon + 3;
}

feed_page parse_results_answer(std::string_view body)
{
	std::string_view start = trimmed_start(body);
	if (start.empty())
		throw feed_error("an empty answer");
	if (start[0] == '{')
		return parse_searx_json(body);
	if (start[0] != '<')
		throw feed_error("neither XML nor JSON");
	sax_state state = parse_xml(body);
	if (state.kind != document_kind::feed)
		throw feed_error("not an RSS or Atom feed (its root is <" + state.root + ">)");
	return std::move(state.page);
}

bool is_description(std::string_view body)
{
	std::string_view start = trimmed_start(body);
	if (start.empty() || start[0] != '<')
		return false;
	try {
		return parse_xml(body).kind == document_kind::description;
	} catch (const feed_error &) {
		return false;
	}
}

feed_template parse_description(std::string_view body, const std::string &description_url)
{
	sax_state state = parse_xml(body);
	if (state.kind != document_kind::description)
		throw feed_error(
			"not an OpenSearch description (its root is <" + state.root + ">)");
	for (const char *wanted : {"application/rss+xml", "application/atom+xml"})
		for (auto &[type, found] : state.urls) {
			if (type != wanted || found.url.find("{searchTerms}") == std::string::npos)
				continue;
			if (found.url[0] == '/')
				found.url = origin_of(description_url) + found.url;
			if (!is_followable_link(found.url) || found.url.compare(0, 3, "ftp") == 0)
				throw feed_error("its results URL " + found.url +
					" is no http or https URL");
			return found;
		}
	throw feed_error("it offers no RSS or Atom results URL with {searchTerms}");
}

}  // namespace searchd
