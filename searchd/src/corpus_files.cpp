// A tree of text, Markdown and HTML files as documents: walks the tree,
// turns HTML into plain text (markup, scripts and styles dropped, common
// character references decoded) and picks a title for each file.
#include "corpus.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "text_util.h"

namespace searchd {

namespace fs = std::filesystem;

namespace {

enum class file_kind { unknown, plain, markdown, html };

const size_t FALLBACK_TITLE_MAX = 120;

file_kind kind_of(const fs::path &path)
{
	std::string ext = path.extension().string();
	std::transform(ext.begin(), ext.end(), ext.begin(),
		[](unsigned char c) { return std::tolower(c); });
	if (ext == ".txt" || ext == ".text")
		return file_kind::plain;
	if (ext == ".md" || ext == ".markdown")
		return file_kind::markdown;
	if (ext == ".html" || ext == ".htm")
		return file_kind::html;
	return file_kind::unknown;
}

std::string read_file(const fs::path &path)
{
	std::ifstream in(path, std::ios::binary);
	if (!in)
		throw corpus_error(path.string() + ": cannot read");
	std::ostringstream content;
	content << in.rdbuf();
	return content.str();
}

std::string lower_ascii(std::string text)
{
	std::transform(text.begin(), text.end(), text.begin(),
		[](unsigned char c) { return std::tolower(c); });
	return text;
}

struct named_reference {
	const char *name;
	const char *text;
};

const named_reference NAMED_REFERENCES[] = {
	{"amp", "&"},
	{"lt", "<"},
	{"gt", ">"},
	{"quot", "\""},
	{"apos", "'"},
	{"nbsp", " "},
};

void append_code_point(std::string &out, unsigned long cp)
{
	if (cp == 0 || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
		cp = 0xfffd;
	if (cp < 0x80) {
		out += static_cast<char>(cp);
	} else if (cp < 0x800) {
		out += static_cast<char>(0xc0 | (cp >> 6));
		out += static_cast<char>(0x80 | (cp & 0x3f));
	} else if (cp < 0x10000) {
		out += static_cast<char>(0xe0 | (cp >> 12));
		out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
		out += static_cast<char>(0x80 | (cp & 0x3f));
	} else {
		out += static_cast<char>(0xf0 | (cp >> 18));
		out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
		out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
		out += static_cast<char>(0x80 | (cp & 0x3f));
	}
}

// Decodes the reference at text[at] (an "&") into out; returns the number
// of bytes consumed, 0 when it is no reference this reader knows.
size_t decode_reference(const std::string &text, size_t at, std::string &out)
{
	size_t semicolon = text.find(';', at);
	if (semicolon == std::string::npos || semicolon - at > 10)
		return 0;
	std::string name = text.substr(at + 1, semicolon - at - 1);
	if (name.size() > 1 && name[0] == '#') {
		bool hex = name[1] == 'x' || name[1] == 'X';
		std::string digits = name.substr(hex ? 2 : 1);
		if (digits.empty() ||
			digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") !=
				std::string::npos)
			return 0;
		append_code_point(out, std::stoul(digits, nullptr, hex ? 16 : 10));
		return semicolon - at + 1;
	}
	for (const named_reference &ref : NAMED_REFERENCES) {
		if (name == ref.name) {
			out += ref.text;
			return semicolon - at + 1;
		}
	}
	return 0;
}

std::string decode_references(const std::string &text)
{
	std::string out;
	for (size_t i = 0; i < text.size(); ++i) {
		size_t used = text[i] == '&' ? decode_reference(text, i, out) : 0;
		if (used == 0)
			out += text[i];
		else
			i += used - 1;
	}
	return out;
}

// The position just past the element whose start tag begins at `at` when
// its content is to be dropped whole (script, style, comments), else npos.
size_t end_of_dropped_element(const std::string &lower, size_t at)
{
	if (lower.compare(at, 4, "<!--") == 0) {
		size_t end = lower.find("-->", at + 4);
		return end == std::string::npos ? lower.size() : end + 3;
	}
	for (const char *tag : {"script", "style"}) {
		std::string open = std::string("<") + tag;
		if (lower.compare(at, open.size(), open) == 0) {
			size_t end = lower.find(std::string("</") + tag, at);
			if (end == std::string::npos)
				return lower.size();
			size_t close = lower.find('>', end);
			return close == std::string::npos ? lower.size() : close + 1;
		}
	}
	return std::string::npos;
}

std::string html_to_text(const std::string &html)
{
	std::string lower = lower_ascii(html);
	std::string raw;
	for (size_t i = 0; i < html.size();) {
		if (html[i] != '<') {
			raw += html[i++];
			continue;
		}
		size_t skip_to = end_of_dropped_element(lower, i);
		if (skip_to == std::string::npos) {
			size_t close = html.find('>', i);
			skip_to = close == std::string::npos ? html.size() : close + 1;
		}
		raw += ' ';
		i = skip_to;
	}
	return decode_references(raw);
}

// Text of the first <tag>...</tag> element, or empty.
std::string first_element_text(const std::string &html, const std::string &tag)
{
	std::string lower = lower_ascii(html);
	size_t open = lower.find("<" + tag);
	if (open == std::string::npos)
		return "";
	size_t start = lower.find('>', open);
	size_t end = lower.find("</" + tag, open);
	if (start == std::string::npos || end == std::string::npos || end < start)
		return "";
	return squeeze_spaces(html_to_text(html.substr(start + 1, end - start - 1)));
}

std::string first_line(const std::string &text)
{
	std::istringstream lines(text);
	std::string line;
	while (std::getline(lines, line)) {
		line = squeeze_spaces(line);
		if (!line.empty())
			return std::string(utf8_prefix(line, FALLBACK_TITLE_MAX));
	}
	return "";
}

std::string markdown_title(const std::string &text)
{
	std::istringstream lines(text);
	std::string line;
	while (std::getline(lines, line))
		if (line.compare(0, 2, "# ") == 0)
			return squeeze_spaces(line.substr(2));
	return first_line(text);
}

corpus_doc document_of(const fs::path &path, file_kind kind, const std::string &url)
{
	std::string content = read_file(path);
	corpus_doc doc;
	doc.url = url;
	if (kind == file_kind::html) {
		doc.title = first_element_text(content, "title");
		if (doc.title.empty())
			doc.title = first_element_text(content, "h1");
		doc.text = html_to_text(content);
	} else {
		doc.title =
			kind == file_kind::markdown ? markdown_title(content) : first_line(content);
		doc.text = std::move(content);
	}
	if (doc.title.empty())
		doc.title = path.filename().string();
	return doc;
}

std::string encode_path(const std::string &path)
{
	std::string out;
	for (unsigned char c : path) {
		bool keep = std::isalnum(c) || std::strchr("/-._~!$&'()*+,;=:@", c) != nullptr;
		out += keep ? std::string(1, static_cast<char>(c))
			    : form_encode(std::string(1, static_cast<char>(c)));
	}
	return out;
}

bool is_hidden(const fs::path &path)
{
	std::string name = path.filename().string();
	return !name.empty() && name[0] == '.';
}

}  // namespace

void read_text_tree(const std::string &root, const std::string &base_url, const doc_sink &sink)
{
	std::error_code error;
	if (!fs::is_directory(root, error))
		throw corpus_error(root + ": not a directory");
	fs::path absolute_root = fs::absolute(root);
	std::string link_base = base_url;
	if (!link_base.empty() && link_base.back() != '/')
		link_base += '/';
	std::vector<fs::path> files;
	fs::recursive_directory_iterator walk(absolute_root, error), end;
	if (error)
		throw corpus_error(root + ": " + error.message());
	for (; walk != end; walk.increment(error)) {
		if (error)
			throw corpus_error(walk->path().string() + ": " + error.message());
		if (is_hidden(walk->path())) {
			if (walk->is_directory())
				walk.disable_recursion_pending();
			continue;
		}
		if (!walk->is_symlink() && walk->is_regular_file() &&
			kind_of(walk->path()) != file_kind::unknown)
			files.push_back(walk->path());
	}
	// Sorted, so the same tree always gives the same document numbers.
	std::sort(files.begin(), files.end());
	for (const fs::path &path : files) {
		std::string relative = path.lexically_relative(absolute_root).generic_string();
		std::string url = link_base.empty() ? "file://" + encode_path(path.generic_string())
						    : link_base + encode_path(relative);
		sink(document_of(path, kind_of(path), url));
	}
}

}  // namespace searchd
