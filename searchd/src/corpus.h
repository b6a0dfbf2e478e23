// The documents the index is built from and the readers that produce them:
// Debian package descriptions, a tree of a person's files, or a file of
// JSON lines. Readers hand each document to a sink as soon as it is read,
// so a corpus never has to fit in memory. A file or line that cannot be
// read is reported to the sink and passed over; only a source that cannot
// be opened at all throws corpus_error.
#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "reader_process.h"

namespace searchd {

struct corpus_doc {
	std::string url;
	std::string title;
	std::string text;
	// Modification and change times and size of the file it was read from,
	// empty for documents of other sources: an unchanged file is not read again.
	std::string stamp;
	std::string author = "";  // empty unless the document names one
	// Why its text stops before the end of its input, when it does: the
	// document is indexed with the text up to there, and reported.
	std::string cut = "";
};

class corpus_sink {
public:
	// Fills `doc` from its input, or says in `reason` why it cannot.
	using document_reader = std::function<bool(corpus_doc &doc, std::string &reason)>;

	virtual ~corpus_sink() = default;
	virtual void add(corpus_doc &&doc) = 0;
	// A document whose input (about `bytes` long) is read by `read`,
	// perhaps on another thread while the reader goes on: it is added, or
	// skipped as `where`, in its turn among the documents and skips handed
	// in. Here: read at once.
	virtual void add_read(const std::string &where, size_t bytes, document_reader read)
	{
		(void)bytes;
		corpus_doc doc;
		std::string reason;
		if (read(doc, reason))
			add(std::move(doc));
		else
			skip(where, reason);
	}
	// A file or line passed over: `where` names it, `reason` says why.
	virtual void skip(const std::string &where, const std::string &reason) = 0;
	// Whether the index holds `url` already as of `stamp`; the reader then
	// reads nothing of it.
	virtual bool unchanged(const std::string &, const std::string &) { return false; }
	// Whether the index holds documents whose URLs start with `prefix` (the
	// members of an archive), all as of `stamp`; the reader then reads
	// nothing of them, and each counts as unchanged.
	virtual bool unchanged_members(const std::string &, const std::string &) { return false; }
	// How many documents are to come, for a reader that knows it first.
	virtual void expect(size_t) {}
};

struct corpus_error : std::runtime_error {
	using std::runtime_error::runtime_error;
};

// Package stanzas ("Package:", "Description:" and its continuation lines)
// from dpkg status or apt Packages files; compressed lists (.lz4, .gz, .xz,
// .zst) go through the matching decompressor program. A package seen in an
// earlier file is skipped. `suite` names the release in the links,
// https://packages.debian.org/SUITE/NAME.
void read_debian_packages(const std::vector<std::string> &files, const std::string &suite,
	corpus_sink &sink);

// The package lists of this machine: /var/lib/dpkg/status, then every
// /var/lib/apt/lists/*_Packages file (compressed or not), and the release
// name from /etc/os-release (VERSION_CODENAME, "stable" when absent).
std::vector<std::string> system_package_lists();
std::string system_release_name();

// Every file under `root` (hidden entries skipped), or `root` itself when it
// is a file, of a kind a reader takes (document_reader.h): text of any name,
// Markdown, HTML, man pages, PDF, OpenDocument, Office Open XML, EPUB, and
// those compressed; each member of a zip or tar archive is a document of its
// own, linked as the archive's link, '#' and its percent-encoded path in the
// archive. Each is titled by its own title, else by its file name.
// Every other entry walked (a file of another kind, a symbolic link, one
// that cannot be read) is reported skipped, with its kind and why. Links are
// base_url + relative path (a lone file's: its name) when base_url is set,
// else file:// URLs of the absolute, normalised path; both percent-encoded,
// so that every file has a link of its own that leads back to it. Readers
// run in a worker process are held to `limits`.
void read_text_tree(const std::string &root, const std::string &base_url, corpus_sink &sink,
	const reading_limits &limits = {});

// The modification and change times in nanoseconds and the size of the file at `path`,
// as one string; empty when it cannot be had.
std::string file_stamp(const std::string &path);

// The normalised absolute form of a tree's root, as its links name it.
std::string text_tree_root(const std::string &root);

// One JSON object per line with a string "url" and optional string "title"
// and "text"; blank lines are skipped. `path` "-" reads standard input.
void read_json_lines(const std::string &path, corpus_sink &sink);

}  // namespace searchd
