// The documents the index is built from and the readers that produce them:
// Debian package descriptions, a tree of text/HTML/Markdown files, or a file
// of JSON lines. Readers hand each document to a sink as soon as it is read,
// so a corpus never has to fit in memory; bad input throws corpus_error
// naming the file (and line) at fault.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace searchd {

struct corpus_doc {
	std::string url;
	std::string title;
	std::string text;
};

using doc_sink = std::function<void(corpus_doc &&)>;

struct corpus_error : std::runtime_error {
	using std::runtime_error::runtime_error;
};

// Package stanzas ("Package:", "Description:" and its continuation lines)
// from dpkg status or apt Packages files; compressed lists (.lz4, .gz, .xz,
// .zst) go through the matching decompressor program. A package seen in an
// earlier file is skipped. `suite` names the release in the links,
// https://packages.debian.org/SUITE/NAME.
void read_debian_packages(const std::vector<std::string> &files, const std::string &suite,
	const doc_sink &sink);

// The package lists of this machine: /var/lib/dpkg/status, then every
// /var/lib/apt/lists/*_Packages file (compressed or not), and the release
// name from /etc/os-release (VERSION_CODENAME, "stable" when absent).
std::vector<std::string> system_package_lists();
std::string system_release_name();

// Every .txt/.text/.md/.markdown/.html/.htm file under `root` (hidden entries
// and symbolic links skipped), titled by its <title>, first heading or first
// line. Links are base_url + relative path when base_url is set, else file://
// URLs of the absolute path.
void read_text_tree(const std::string &root, const std::string &base_url, const doc_sink &sink);

// One JSON object per line with a string "url" and optional string "title"
// and "text"; blank lines are skipped.
void read_json_lines(const std::string &path, const doc_sink &sink);

}  // namespace searchd
