// Rendering of the OpenSearch answers.
#include "opensearch.h"

#include <nlohmann/json.hpp>

#include "opensearch_namespace.h"
#include "text/text_util.h"

namespace searchd {

namespace {

const char XML_DECLARATION[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Escaped, without the controls XML 1.0 refuses (all below 0x20 but tab,
// line feed and carriage return).
std::string xml_text(const std::string &text)
{
	std::string kept;
	kept.reserve(text.size());
	// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would read as -61, fall
	// below 0x20 and be dropped.
	for (char c : text)
		if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r')
			kept += c;
	return html_escape(kept);
}

// Only the text is escaped; the name goes in as it stands, so it must be a valid tag name.
std::string element(const char *name, const std::string &text)
{
	return std::string("<") + name + ">" + xml_text(text) + "</" + name + ">";
}

// Encoded for a query string but not yet for XML: element() escapes the result when it becomes a
// link's text.
std::string search_url(const std::string &base_url, const std::string &words)
{
	return base_url + "/search?q=" + form_encode(words);
}

}  // namespace

std::string opensearch_description(const std::string &base_url)
{
	// Escaped once for all four templates. The literals around it bypass xml_text(), so their
	// ampersands are already written as entities.
	std::string base = xml_text(base_url);
	// An indexOffset of 0 makes startIndex count from zero, as results.offset does; the OpenSearch
	// default is 1.
	return std::string(XML_DECLARATION) +
		"<OpenSearchDescription xmlns=\"" OPENSEARCH_NAMESPACE "\">\n"
		"<ShortName>Sorvex</ShortName>\n"
		"<Description>Sorvex Search: the search service of sorvexfs</Description>\n"
		"<InputEncoding>UTF-8</InputEncoding>\n<OutputEncoding>UTF-8</OutputEncoding>\n"
		"<Url type=\"text/html\" template=\"" +
		base +
		"/search?q={searchTerms}\"/>\n<Url type=\"application/rss+xml\" indexOffset=\"0\" template=\"" +
		base +
		"/search?q={searchTerms}&amp;num={count}&amp;start={startIndex}&amp;format=rss\"/>\n"
		"<Url type=\"" +
		SUGGESTIONS_TYPE + "\" template=\"" + base +
		"/suggest?q={searchTerms}\"/>\n<Url type=\"" + OPENSEARCH_DESCRIPTION_TYPE +
		"\" rel=\"self\" template=\"" + base +
		"/opensearch.xml\"/>\n"
		"</OpenSearchDescription>\n";
}

// itemsPerPage is the number asked for, not found: a last page of 3 hits with num 10 still says
// 10.
std::string rss_results(const results_view &view)
{
	const search_results &results = *view.results;
	std::string out = std::string(XML_DECLARATION) +
		"<rss version=\"2.0\" xmlns:opensearch=\"" OPENSEARCH_NAMESPACE "\" "
		"xmlns:atom=\"http://www.w3.org/2005/Atom\">\n<channel>\n" +
		element("title", "Sorvex Search: " + view.words) + "\n" +
		element("link", search_url(view.base_url, view.words)) + "\n" +
		element("description", "Search results for \"" + view.words + "\" at Sorvex") +
		"\n" + element("opensearch:totalResults", std::to_string(results.estimated_total)) +
		"\n" + element("opensearch:startIndex", std::to_string(results.offset)) + "\n" +
		element("opensearch:itemsPerPage", std::to_string(view.num)) +
		"\n<atom:link rel=\"search\" type=\"" + OPENSEARCH_DESCRIPTION_TYPE + "\" href=\"" +
		xml_text(view.base_url) +
		"/opensearch.xml\"/>\n"
		"<opensearch:Query role=\"request\" searchTerms=\"" +
		xml_text(view.words) + "\" startIndex=\"" + std::to_string(results.offset) +
		"\"/>\n";
	for (const search_hit &hit : results.hits) {
		out += "<item>" + element("title", hit.title);
		// The same choice as append_hit() makes: hit 7 with an ftp URL links to /cache?id=7 under
		// the base URL.
		if (hit.id == 0 || is_live_link(hit.url))
			out += element("link", hit.url);
		else
			out += element("link",
				view.base_url + "/cache?id=" + std::to_string(hit.id));
		// The snippet is HTML already; escaping it keeps its tags as character data instead of
		// child elements of the description.
		out += element("description", hit.snippet_markup) + "</item>\n";
	}
	return out + "</channel>\n</rss>\n";
}

std::string suggestions_json(const std::string &words, const std::vector<std::string> &completions)
{
	nlohmann::json answer = nlohmann::json::array({words, completions});
	// Bytes that are not valid UTF-8 become U+FFFD, where the default handler would throw.
	return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace searchd
