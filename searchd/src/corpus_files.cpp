// A tree of text, Markdown and HTML files as documents: walks the tree,
// links each file by its percent-encoded path, stamps it with its
// modification and change times and size, and reads it only when the sink
// does not hold it already as of that stamp.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "corpus.h"
#include "document_text.h"
#include "file_url.h"

namespace searchd {

namespace fs = std::filesystem;

namespace {

enum class file_kind { unknown, plain, markdown, html };

// Files are read whole; a bigger one is no document a person wrote.
const uintmax_t FILE_SIZE_MAX = 64 << 20;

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

bool read_file(const fs::path &path, std::string &content)
{
	std::ifstream in(path, std::ios::binary);
	if (!in)
		return false;
	std::ostringstream bytes;
	bytes << in.rdbuf();
	content = bytes.str();
	return !in.bad();
}

document_text text_of(file_kind kind, const std::string &content)
{
	switch (kind) {
	case file_kind::html: return html_document_text(content);
	case file_kind::markdown: return markdown_document_text(content);
	default: return plain_document_text(content);
	}
}

bool is_hidden(const fs::path &path)
{
	std::string name = path.filename().string();
	return !name.empty() && name[0] == '.';
}

// The indexable files under `root`, sorted so the same tree always gives
// the same document numbers; entries that cannot be walked are reported.
std::vector<fs::path> indexable_files(const fs::path &root, corpus_sink &sink)
{
	std::vector<fs::path> files;
	std::error_code error;
	fs::recursive_directory_iterator walk(root, fs::directory_options::skip_permission_denied,
		error),
		end;
	if (error)
		throw corpus_error(root.string() + ": " + error.message());
	for (; walk != end; walk.increment(error)) {
		if (error) {
			sink.skip(walk->path().string(), error.message());
			error.clear();
			continue;
		}
		if (is_hidden(walk->path())) {
			if (walk->is_directory(error))
				walk.disable_recursion_pending();
			continue;
		}
		if (!walk->is_symlink(error) && walk->is_regular_file(error) &&
			kind_of(walk->path()) != file_kind::unknown)
			files.push_back(walk->path());
	}
	std::sort(files.begin(), files.end());
	return files;
}

void read_tree_file(const fs::path &path, const std::string &url, corpus_sink &sink)
{
	corpus_doc doc;
	doc.stamp = file_stamp(path);
	if (doc.stamp.empty()) {
		sink.skip(path.string(), std::strerror(errno));
		return;
	}
	if (sink.unchanged(url, doc.stamp))
		return;
	std::error_code error;
	if (fs::file_size(path, error) > FILE_SIZE_MAX && !error) {
		sink.skip(path.string(), "larger than 64 MiB, left out");
		return;
	}
	std::string content;
	if (!read_file(path, content)) {
		sink.skip(path.string(), std::strerror(errno));
		return;
	}
	document_text text = text_of(kind_of(path), content);
	doc.url = url;
	doc.title = text.title.empty() ? path.filename().string() : std::move(text.title);
	doc.text = std::move(text.text);
	sink.add(std::move(doc));
}

}  // namespace

// The change time is in the stamp because no program can set it: a copy
// that keeps an older modification time (cp -p, rsync -t, an older file
// moved over the name) still gets a new change time.
std::string file_stamp(const std::string &path)
{
	struct stat info {};
	if (stat(path.c_str(), &info) != 0)
		return "";
	auto nanoseconds = [](const timespec &time) {
		return std::to_string(
			static_cast<long long>(time.tv_sec) * 1000000000LL + time.tv_nsec);
	};
	return nanoseconds(info.st_mtim) + " " + nanoseconds(info.st_ctim) + " " +
		std::to_string(info.st_size);
}

std::string text_tree_root(const std::string &root)
{
	std::error_code error;
	fs::path canonical = fs::canonical(root, error);
	return (error ? fs::absolute(root).lexically_normal() : canonical).string();
}

void read_text_tree(const std::string &root, const std::string &base_url, corpus_sink &sink)
{
	std::error_code error;
	if (!fs::is_directory(root, error))
		throw corpus_error(root + ": not a directory");
	fs::path tree = text_tree_root(root);
	std::string link_base = base_url;
	if (!link_base.empty() && link_base.back() != '/')
		link_base += '/';
	std::vector<fs::path> files = indexable_files(tree, sink);
	sink.expect(files.size());
	for (const fs::path &path : files) {
		std::string url = link_base.empty()
			? path_to_url(path.string())
			: link_base + path_to_url(path.lexically_relative(tree).string());
		read_tree_file(path, url, sink);
	}
}

}  // namespace searchd
