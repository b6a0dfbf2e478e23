// Debian package descriptions as documents: reads dpkg status and apt
// Packages files stanza by stanza, decompressing compressed lists through
// the usual command-line tools, and finds this machine's lists.
#include "corpus.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <unordered_set>

#include "document_reader.h"
#include "input_bounds.h"
#include "text/text_util.h"

namespace searchd {

namespace {

const char DPKG_STATUS[] = "/var/lib/dpkg/status";
const char APT_LISTS_DIR[] = "/var/lib/apt/lists";
const char OS_RELEASE[] = "/etc/os-release";
const char PACKAGES_LINK_BASE[] = "https://packages.debian.org/";
// No field of a package list comes near it; a longer line is no package's.
const size_t LIST_LINE_BYTES_MAX = 1 << 20;

struct decompressor {
	const char *suffix;
	const char *command;
};

// Each command writes the unpacked text to standard output, where the pipe picks it up. A suffix
// matches only with its dot, so "x.gz" is unpacked and "xgz" is read as plain text.
const decompressor DECOMPRESSORS[] = {
	{".lz4", "lz4 -dc"},
	{".gz", "gzip -dc"},
	{".xz", "xz -dc"},
	{".zst", "zstd -dc"},
};

bool ends_with(const std::string &text, const std::string &suffix)
{
	return text.size() >= suffix.size() &&
		text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

const decompressor *decompressor_for(const std::string &path)
{
	for (const decompressor &d : DECOMPRESSORS)
		if (ends_with(path, d.suffix))
			return &d;
	return nullptr;
}

// Inside single quotes the shell takes every character literally except the quote itself, so each
// quote closes the string, adds an escaped one and reopens it: it's becomes 'it'\''s'.
std::string shell_quote(const std::string &text)
{
	std::string out = "'";
	for (char c : text)
		out += c == '\'' ? std::string("'\\''") : std::string(1, c);
	return out + "'";
}

// A package list that could not be read to its end.
struct list_error : std::runtime_error {
	using std::runtime_error::runtime_error;
};

// One package list opened for reading line by line, through a pipe from
// the decompressor when the file is compressed.
class list_reader {
public:
	explicit list_reader(const std::string &path) : path_(path), pipe_(decompressor_for(path))
	{
		if (pipe_) {
			std::error_code error;
			if (!std::filesystem::is_regular_file(path, error))
				throw list_error("cannot open package list");
			std::string command = std::string(pipe_->command) + " " + shell_quote(path);
			file_ = popen(command.c_str(), "r");
		} else {
			file_ = std::fopen(path.c_str(), "r");
		}
		if (file_ == nullptr)
			throw list_error("cannot open package list");
		lines_.emplace(file_, LIST_LINE_BYTES_MAX);
	}
	~list_reader()
	{
		if (file_ != nullptr)
			close_file();
	}
	list_reader(const list_reader &) = delete;
	list_reader &operator=(const list_reader &) = delete;

	// False at the end; a line past the bound is empty and says so in `cut`.
	bool next_line(std::string &line, std::string &cut)
	{
		if (!lines_->next(line))
			return false;
		cut.clear();
		if (lines_->too_long())
			cut = path_ + ":" + std::to_string(lines_->number()) + ": a line of " +
				bound_text(LIST_LINE_BYTES_MAX);
		return true;
	}

	// Call once next_line has returned false. A damaged archive shows only in the exit status that
	// pclose returns, and closing the pipe early could itself make the decompressor fail.
	void finish()
	{
		int status = close_file();
		if (pipe_ && status != 0)
			throw list_error(
				std::string(pipe_->command) + " failed (is it installed?)");
	}

private:
	int close_file()
	{
		int status = pipe_ ? pclose(file_) : std::fclose(file_);
		file_ = nullptr;
		return status;
	}

	std::string path_;
	const decompressor *pipe_;
	FILE *file_ = nullptr;
	std::optional<line_reader> lines_;
};

struct package_stanza {
	std::string name;
	std::string status;
	std::string synopsis;
	std::string description;
	std::string *continued = nullptr;
	std::string cut;  // why the package is left out, when it is

	void clear() { *this = package_stanza(); }
};

// A continuation line of a multi-line field: " ." stands for an empty line.
void add_continuation(std::string &field, const std::string &line)
{
	// Only the first character goes, so deeper indentation survives: "  - item" becomes " - item".
	// The caller guarantees a non-empty line.
	std::string text = line == " ." ? std::string() : line.substr(1);
	if (!field.empty())
		field += '\n';
	field += text;
}

void add_field(package_stanza &stanza, const std::string &line)
{
	size_t colon = line.find(':');
	// Reset before the field is looked at, so continuation lines of fields not kept here cannot
	// end up in the description.
	stanza.continued = nullptr;
	if (colon == std::string::npos)
		return;
	std::string name = line.substr(0, colon);
	std::string value = squeeze_spaces(line.substr(colon + 1));
	if (name == "Package") {
		stanza.name = value;
	} else if (name == "Status") {
		stanza.status = value;
	} else if (name == "Description" || name == "Description-en") {
		stanza.synopsis = value;
		stanza.continued = &stanza.description;
	}
}

// dpkg keeps removed packages whose configuration stays; only those
// installed (or listed by apt, which has no Status) describe this machine.
bool is_wanted(const package_stanza &stanza)
{
	// The leading space matters: "install ok installed" passes, while "install ok not-installed"
	// and "deinstall ok config-files" do not.
	return !stanza.name.empty() && !stanza.synopsis.empty() &&
		(stanza.status.empty() || ends_with(stanza.status, " installed"));
}

class package_collector {
public:
	package_collector(const std::string &suite, corpus_sink &sink) : suite_(suite), sink_(sink)
	{
	}

	void end_stanza(const package_stanza &stanza)
	{
		if (!stanza.cut.empty()) {
			sink_.skip(stanza.cut,
				"package " +
					(stanza.name.empty() ? std::string("without a name yet")
							     : stanza.name) +
					" left out");
			return;
		}
		if (!is_wanted(stanza) || !seen_.insert(stanza.name).second)
			return;
		corpus_doc doc;
		doc.url = PACKAGES_LINK_BASE + suite_ + "/" + stanza.name;
		doc.title = stanza.name + " - " + stanza.synopsis;
		doc.text = stanza.synopsis + "\n" + stanza.description;
		sink_.add(std::move(doc));
	}

private:
	std::string suite_;
	corpus_sink &sink_;
	std::unordered_set<std::string> seen_;
};

void read_package_list(const std::string &path, package_collector &collector)
{
	list_reader reader(path);
	package_stanza stanza;
	std::string line, cut;
	while (reader.next_line(line, cut)) {
		if (!cut.empty()) {
			stanza.cut = cut;
			stanza.continued = nullptr;
		} else if (!stanza.cut.empty() && !line.empty()) {
			continue;  // the rest of a package left out
		} else if (line.empty()) {
			collector.end_stanza(stanza);
			stanza.clear();
		} else if (line[0] == ' ' || line[0] == '\t') {
			if (stanza.continued != nullptr)
				add_continuation(*stanza.continued, line);
			if (stanza.description.size() > DOCUMENT_BYTES_MAX) {
				stanza.cut = path + ": a description of " +
					bound_text(DOCUMENT_BYTES_MAX);
				std::string().swap(stanza.description);
			}
		} else {
			add_field(stanza, line);
		}
	}
	collector.end_stanza(stanza);
	reader.finish();
}

}  // namespace

void read_debian_packages(const std::vector<std::string> &files, const std::string &suite,
	corpus_sink &sink)
{
	// One collector serves all files, so names seen in one list are skipped in the next.
	package_collector collector(suite, sink);
	for (const std::string &path : files) {
		try {
			read_package_list(path, collector);
		} catch (const list_error &error) {
			// Documents added before the failure stay with the sink, and the remaining files are
			// still read.
			sink.skip(path, error.what());
		}
	}
}

std::vector<std::string> system_package_lists()
{
	std::vector<std::string> files;
	std::error_code error;
	// Goes first because the first stanza of a name wins, so an installed package is described by
	// dpkg's entry.
	if (std::filesystem::exists(DPKG_STATUS, error))
		files.push_back(DPKG_STATUS);
	std::vector<std::string> lists;
	// With an error code, a directory that cannot be opened yields an empty range instead of an
	// exception.
	for (const auto &entry : std::filesystem::directory_iterator(APT_LISTS_DIR, error)) {
		std::string name = entry.path().filename().string();
		const decompressor *d = decompressor_for(name);
		std::string plain = d ? name.substr(0, name.size() - std::strlen(d->suffix)) : name;
		if (ends_with(plain, "_Packages") && entry.is_regular_file(error))
			lists.push_back(entry.path().string());
	}
	// Directory order is unspecified; sorting fixes which list supplies a package found in
	// several.
	std::sort(lists.begin(), lists.end());
	files.insert(files.end(), lists.begin(), lists.end());
	return files;
}

std::string system_release_name()
{
	std::ifstream in(OS_RELEASE);
	const std::string key = "VERSION_CODENAME=";
	std::string line;
	while (std::getline(in, line)) {
		if (line.compare(0, key.size(), key) != 0)
			continue;
		std::string value = line.substr(key.size());
		// Turns "bookworm" in quotes into the bare word. The size check keeps a lone quote from
		// counting as both ends.
		if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
			value = value.substr(1, value.size() - 2);
		if (!value.empty())
			return value;
	}
	return "stable";
}

}  // namespace searchd
