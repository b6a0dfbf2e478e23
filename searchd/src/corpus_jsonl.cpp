// A file of JSON lines as documents: one object per line with "url" and
// optionally "title" and "text"; anything else on a line is an error that
// names the file and line.
#include "corpus.h"

#include <fstream>
#include <nlohmann/json.hpp>

namespace searchd {

namespace {

std::string optional_string(const nlohmann::json &object, const char *key, const std::string &where)
{
	auto field = object.find(key);
	if (field == object.end() || field->is_null())
		return "";
	if (!field->is_string())
		throw corpus_error(where + ": \"" + key + "\" is not a string");
	return field->get<std::string>();
}

corpus_doc document_of(const std::string &line, const std::string &where)
{
	nlohmann::json object;
	try {
		object = nlohmann::json::parse(line);
	} catch (const nlohmann::json::parse_error &error) {
		throw corpus_error(where + ": not JSON (" + error.what() + ")");
	}
	if (!object.is_object())
		throw corpus_error(where + ": not a JSON object");
	corpus_doc doc;
	doc.url = optional_string(object, "url", where);
	if (doc.url.empty())
		throw corpus_error(where + ": no \"url\"");
	doc.title = optional_string(object, "title", where);
	doc.text = optional_string(object, "text", where);
	if (doc.title.empty())
		doc.title = doc.url;
	return doc;
}

bool is_blank(const std::string &line)
{
	return line.find_first_not_of(" \t\r") == std::string::npos;
}

}  // namespace

void read_json_lines(const std::string &path, const doc_sink &sink)
{
	std::ifstream in(path, std::ios::binary);
	if (!in)
		throw corpus_error(path + ": cannot open");
	std::string line;
	for (unsigned long number = 1; std::getline(in, line); ++number)
		if (!is_blank(line))
			sink(document_of(line, path + ":" + std::to_string(number)));
	if (in.bad())
		throw corpus_error(path + ": read error");
}

}  // namespace searchd
