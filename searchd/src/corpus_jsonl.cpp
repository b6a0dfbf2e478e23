// A file of JSON lines as documents: one object per line with "url" and
// optionally "title" and "text". A line that is no such object, or names a
// URL an earlier line named, is reported by file and line number and passed
// over.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "corpus.h"
#include "document_reader.h"
#include "input_bounds.h"

namespace searchd {

namespace {

const char STANDARD_INPUT[] = "-";

struct file_closer {
	void operator()(FILE *file) const { std::fclose(file); }
};

struct bad_line : std::runtime_error {
	using std::runtime_error::runtime_error;
};

std::string optional_string(const nlohmann::json &object, const char *key)
{
	auto field = object.find(key);
	if (field == object.end() || field->is_null())
		return "";
	if (!field->is_string())
		throw bad_line(std::string("\"") + key + "\" is not a string");
	return field->get<std::string>();
}

corpus_doc document_of(const std::string &line)
{
	nlohmann::json object;
	try {
		object = nlohmann::json::parse(line);
	} catch (const nlohmann::json::parse_error &error) {
		throw bad_line(std::string("not JSON (") + error.what() + ")");
	}
	if (!object.is_object())
		throw bad_line("not a JSON object");
	corpus_doc doc;
	doc.url = optional_string(object, "url");
	if (doc.url.empty())
		throw bad_line("no \"url\"");
	doc.title = optional_string(object, "title");
	doc.text = optional_string(object, "text");
	if (doc.title.empty())
		doc.title = doc.url;
	return doc;
}

bool is_blank(const std::string &line)
{
	return line.find_first_not_of(" \t\r") == std::string::npos;
}

void read_lines(FILE *in, const std::string &name, corpus_sink &sink)
{
	// The line each URL was first read from: a later line with the same
	// URL would replace that document unseen, so it is reported instead.
	std::unordered_map<std::string, unsigned long> first_lines;
	line_reader lines(in, DOCUMENT_BYTES_MAX);
	std::string line;
	while (lines.next(line)) {
		unsigned long number = lines.number();
		if (lines.too_long()) {
			sink.skip(name + ":" + std::to_string(number),
				"a line of " + bound_text(DOCUMENT_BYTES_MAX) + ", left out");
			continue;
		}
		if (is_blank(line))
			continue;
		try {
			corpus_doc doc = document_of(line);
			auto [first, fresh] = first_lines.emplace(doc.url, number);
			if (!fresh)
				throw bad_line("\"url\" already on line " +
					std::to_string(first->second) + ", left out");
			sink.add(std::move(doc));
		} catch (const bad_line &error) {
			sink.skip(name + ":" + std::to_string(number), error.what());
		}
	}
	if (std::ferror(in))
		throw corpus_error(name + ": " + std::strerror(errno));
}

}  // namespace

void read_json_lines(const std::string &path, corpus_sink &sink)
{
	if (path == STANDARD_INPUT) {
		read_lines(stdin, "standard input", sink);
		return;
	}
	std::unique_ptr<FILE, file_closer> in(std::fopen(path.c_str(), "rb"));
	if (!in)
		throw corpus_error(path + ": cannot open");
	read_lines(in.get(), path, sink);
}

}  // namespace searchd
