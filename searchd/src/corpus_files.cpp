// A tree of files as documents: walks the tree, links each file by its
// percent-encoded path, stamps it with its modification and change times and
// size, and has the sink read it (on a thread of its choosing) only when it
// does not hold it already as of that stamp. Every entry walked reaches the
// sink once, as a document, as unchanged or as skipped with its reason.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "archive_reading.h"
#include "corpus.h"
#include "document_reader.h"
#include "file_url.h"

namespace searchd {

namespace fs = std::filesystem;

namespace {

// A folder's entries are looked at on up to this many threads (and no
// more than there are cores), each taking at least so many: the kernel
// answers looks from several threads at once, and a few thousand take
// half as long on eight as on four.
const size_t LOOK_THREADS_MAX = 8;
const size_t LOOKS_PER_THREAD_MIN = 256;

// Paths are kept as strings, not fs::path: a walk over thousands of
// unchanged files is mostly spent on them otherwise.
std::string_view name_of(std::string_view path)
{
	return path.substr(path.rfind('/') + 1);
}

struct open_file {
	int fd;
	~open_file()
	{
		if (fd >= 0)
			close(fd);
	}
};

// Reads from `fd` until `out` holds `upto` bytes or the file ends.
bool read_up_to(int fd, std::string &out, size_t upto)
{
	char chunk[64 << 10];
	while (out.size() < upto) {
		ssize_t got = read(fd, chunk, std::min(sizeof chunk, upto - out.size()));
		if (got < 0 && errno == EINTR)
			continue;
		if (got < 0)
			return false;
		if (got == 0)
			return true;
		out.append(chunk, static_cast<size_t>(got));
	}
	return true;
}

// What a directory entry that is no regular file or folder is, as reported.
const char *odd_entry_reason(mode_t mode)
{
	if (S_ISLNK(mode))
		return "symbolic link, not followed";
	if (S_ISFIFO(mode))
		return "named pipe, not a file";
	if (S_ISSOCK(mode))
		return "socket, not a file";
	return "device, not a file";
}

// The stamp of a file from its status: the change time is in it because no
// program can set it, so a copy that keeps an older modification time
// (cp -p, rsync -t, an older file moved over the name) is still read again.
std::string stamp_of(const struct stat &info)
{
	auto nanoseconds = [](const timespec &time) {
		return static_cast<long long>(time.tv_sec) * 1000000000LL + time.tv_nsec;
	};
	char stamp[3 * 21];
	char *end = stamp;
	for (long long number : {nanoseconds(info.st_mtim), nanoseconds(info.st_ctim),
		     static_cast<long long>(info.st_size)}) {
		if (end != stamp)
			*end++ = ' ';
		end = std::to_chars(end, stamp + sizeof stamp, number).ptr;
	}
	return std::string(stamp, end);
}

struct folder_closer {
	void operator()(DIR *dir) const { closedir(dir); }
};

struct tree_file {
	std::string path;
	std::string stamp;
	off_t size;
	dev_t device;
	ino_t inode;
};

// Opens the file the walk listed, and only that: not what a link put in its
// place follows to, nor a FIFO or device put there (opened without
// blocking, then refused), nor a file changed since it was listed, whose
// stamp the index would otherwise record with other content. -1, with the
// reason, when it is not the file listed or cannot be opened.
int open_listed_file(const tree_file &file, std::string &reason)
{
	int fd = open(file.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0) {
		reason = errno == ELOOP
			? "replaced by a symbolic link since it was listed, left out"
			: std::strerror(errno);
		return -1;
	}
	struct stat info {};
	if (fstat(fd, &info) != 0) {
		reason = std::strerror(errno);
		close(fd);
		return -1;
	}
	if (!S_ISREG(info.st_mode) || info.st_dev != file.device || info.st_ino != file.inode ||
		stamp_of(info) != file.stamp) {
		reason = "replaced or changed since it was listed, left for the next run";
		close(fd);
		return -1;
	}
	return fd;
}

struct folder_entry {
	std::string name;
	struct stat info;
	int error;
};

// Looks at a folder's entries relative to it, which keeps the kernel from
// walking the whole path again for each; on several threads for a big
// folder, as each look costs the kernel microseconds.
void look_at(int folder, std::vector<folder_entry> &entries)
{
	auto look = [&](size_t from, size_t to) {
		for (size_t i = from; i < to; ++i)
			entries[i].error = fstatat(folder, entries[i].name.c_str(),
						   &entries[i].info, AT_SYMLINK_NOFOLLOW) == 0
				? 0
				: errno;
	};
	size_t cores = std::max(1u, std::thread::hardware_concurrency());
	size_t threads =
		std::min({LOOK_THREADS_MAX, cores, 1 + entries.size() / LOOKS_PER_THREAD_MIN});
	std::vector<std::thread> helpers;
	for (size_t t = 1; t < threads; ++t)
		helpers.emplace_back(look, t * entries.size() / threads,
			(t + 1) * entries.size() / threads);
	look(0, entries.size() / threads);
	for (std::thread &helper : helpers)
		helper.join();
}

// Adds the regular files of one folder to `files` and its subfolders to
// `folders`; reports every other entry as skipped.
void list_folder(const std::string &folder, std::vector<tree_file> &files,
	std::vector<std::string> &folders, corpus_sink &sink)
{
	std::unique_ptr<DIR, folder_closer> dir(opendir(folder.c_str()));
	if (!dir) {
		sink.skip(folder, std::strerror(errno));
		return;
	}
	std::vector<folder_entry> entries;
	while (const dirent *entry = readdir(dir.get()))
		if (entry->d_name[0] != '.')  // hidden, and the folder and its parent
			entries.push_back({entry->d_name, {}, 0});
	look_at(dirfd(dir.get()), entries);
	std::string prefix = folder.back() == '/' ? folder : folder + "/";
	for (folder_entry &entry : entries) {
		std::string path = prefix + entry.name;
		if (entry.error != 0) {
			sink.skip(path, std::strerror(entry.error));
		} else if (S_ISDIR(entry.info.st_mode)) {
			folders.push_back(std::move(path));
		} else if (S_ISREG(entry.info.st_mode)) {
			std::string stamp = stamp_of(entry.info);
			files.push_back({std::move(path), std::move(stamp), entry.info.st_size,
				entry.info.st_dev, entry.info.st_ino});
		} else {
			sink.skip(path, odd_entry_reason(entry.info.st_mode));
		}
	}
}

// The regular files under `root`, hidden entries left out, sorted so the same tree always gives the same document numbers;
// entries that cannot be looked at are reported.
std::vector<tree_file> indexable_files(const std::string &root, corpus_sink &sink)
{
	std::vector<tree_file> files;
	std::vector<std::string> folders{root};
	while (!folders.empty()) {
		std::string folder = std::move(folders.back());
		folders.pop_back();
		list_folder(folder, files, folders, sink);
	}
	std::sort(files.begin(), files.end(),
		[](const tree_file &a, const tree_file &b) { return a.path < b.path; });
	return files;
}

// Fills `doc` from `content`, of a file `name` of `kind`; false, with the
// reason, when it is no document.
bool fill_document(file_kind kind, std::string_view name, std::string_view content,
	const reading_limits &limits, corpus_doc &doc, std::string &reason)
{
	try {
		document_text text = read_document(kind, name, content, limits);
		doc.title = text.title.empty() ? std::string(name) : std::move(text.title);
		doc.author = std::move(text.author);
		doc.text = std::move(text.text);
		doc.cut = std::move(text.cut);
	} catch (const unreadable_document &failure) {
		reason = failure.what();
		return false;
	}
	return true;
}

// Reads the rest of the listed file open at `fd` into `content`; false,
// with the reason, when it cannot, or it is no longer the size listed.
bool read_rest(int fd, const tree_file &file, std::string &content, std::string &reason)
{
	if (!read_up_to(fd, content, DOCUMENT_BYTES_MAX)) {
		reason = std::strerror(errno);
		return false;
	}
	if (content.size() != static_cast<size_t>(file.size)) {
		reason = "changed since it was listed, left for the next run";
		return false;
	}
	return true;
}

// Fills `doc` from the file; false, with the reason, when it is not read.
// Only the head of a file its name does not place is read before its kind
// is known, so a file no reader takes costs little.
bool read_tree_document(const tree_file &file, const reading_limits &limits, corpus_doc &doc,
	std::string &reason)
{
	open_file opened{open_listed_file(file, reason)};
	int fd = opened.fd;
	if (fd < 0)
		return false;
	std::string_view name = name_of(file.path);
	std::string content, mime;
	file_kind kind = kind_by_name(name);
	if (kind == file_kind::none) {
		if (!read_up_to(fd, content, KIND_SAMPLE_BYTES)) {
			reason = std::strerror(errno);
			return false;
		}
		kind = kind_by_content(content, mime);
		if (kind == file_kind::none) {
			reason = mime + ", no reader";
			return false;
		}
	}
	return read_rest(fd, file, content, reason) &&
		fill_document(kind, name, content, limits, doc, reason);
}

// A member's path in its archive as a relative one: "/etc/x" and "./x" are "etc/x" and "x".
std::string relative_member_path(std::string path)
{
	size_t start = 0;
	while (start < path.size() && (path[start] == '/' || path.compare(start, 2, "./") == 0))
		start += path[start] == '/' ? 1 : 2;
	return path.substr(start);
}

// Each regular file in the archive, a document of its own read in its turn
// (by the kind its name or content tells, an archive in it left packed),
// all stamped as the archive is; an archive that cannot be read, or holds
// no file, is skipped whole.
void read_archive_members(const tree_file &file, const std::string &url,
	const reading_limits &limits, corpus_sink &sink)
{
	std::string prefix = url + "#";
	if (sink.unchanged_members(prefix, file.stamp))
		return;
	std::string content, reason;
	std::map<std::string, std::string> members;
	{
		open_file opened{open_listed_file(file, reason)};
		if (opened.fd < 0 || !read_rest(opened.fd, file, content, reason)) {
			sink.skip(file.path, reason);
			return;
		}
	}
	try {
		members = archive_members(content);
	} catch (const unreadable_document &failure) {
		sink.skip(file.path,
			std::string(kind_label(file_kind::archive)) + ", " + failure.what());
		return;
	}
	if (members.empty())
		sink.skip(file.path, "archive, holds no file");
	for (auto &[name, bytes] : members) {
		std::string inside = relative_member_path(name);
		size_t size = bytes.size();
		sink.add_read(file.path + "#" + inside, size,
			[inside, bytes = std::move(bytes), url = prefix + path_to_url(inside),
				stamp = file.stamp, limits](corpus_doc &doc, std::string &why) {
				doc.url = url;
				doc.stamp = stamp;
				std::string_view name = name_of(inside);
				std::string mime;
				return fill_document(kind_of_file(name, bytes, mime), name, bytes,
					limits, doc, why);
			});
	}
}

void read_tree_file(tree_file &&file, std::string &&url, const reading_limits &limits,
	corpus_sink &sink)
{
	bool archive = kind_by_name(name_of(file.path)) == file_kind::archive;
	if (!archive && sink.unchanged(url, file.stamp))
		return;
	if (static_cast<uintmax_t>(file.size) > DOCUMENT_BYTES_MAX) {
		sink.skip(file.path, "larger than 64 MiB, left out");
		return;
	}
	if (archive) {
		read_archive_members(file, url, limits, sink);
		return;
	}
	std::string where = file.path;
	size_t bytes = static_cast<size_t>(file.size);
	sink.add_read(where, bytes,
		[file = std::move(file), url = std::move(url), limits](corpus_doc &doc,
			std::string &reason) {
			doc.url = url;
			doc.stamp = file.stamp;
			return read_tree_document(file, limits, doc, reason);
		});
}

}  // namespace

std::string file_stamp(const std::string &path)
{
	struct stat info {};
	return stat(path.c_str(), &info) == 0 ? stamp_of(info) : "";
}

std::string text_tree_root(const std::string &root)
{
	std::error_code error;
	fs::path canonical = fs::canonical(root, error);
	return (error ? fs::absolute(root).lexically_normal() : canonical).string();
}

void read_text_tree(const std::string &root, const std::string &base_url, corpus_sink &sink,
	const reading_limits &limits)
{
	std::string tree = text_tree_root(root);
	struct stat info {};
	if (stat(tree.c_str(), &info) != 0)
		throw corpus_error(root + ": " + std::strerror(errno));
	if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode))
		throw corpus_error(root + ": neither a directory nor a file");
	// A file named alone is a tree of one, linked by its name under base_url.
	bool one_file = S_ISREG(info.st_mode);
	size_t relative_start =
		one_file ? tree.rfind('/') + 1 : tree.size() + (tree.back() == '/' ? 0 : 1);
	std::string link_base = base_url;
	if (!link_base.empty() && link_base.back() != '/')
		link_base += '/';
	std::vector<tree_file> files = one_file ? std::vector<tree_file>{{tree, stamp_of(info),
							  info.st_size, info.st_dev, info.st_ino}}
						: indexable_files(tree, sink);
	sink.expect(files.size());
	for (tree_file &file : files) {
		std::string url = link_base.empty()
			? path_to_url(file.path)
			: link_base + path_to_url(file.path.substr(relative_start));
		read_tree_file(std::move(file), std::move(url), limits, sink);
	}
}

}  // namespace searchd
