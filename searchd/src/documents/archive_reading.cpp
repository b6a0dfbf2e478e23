// Zip members and single compressed streams through libarchive, read from
// memory and cut off at their bounds. Reasons leave out libarchive's own
// words, so that the skipped sum up by reason.
#include "archive_reading.h"

#include <archive.h>
#include <archive_entry.h>
#include <memory>
#include <mutex>

#include "document_text.h"

namespace searchd {

namespace {

struct archive_closer {
	void operator()(archive *reader) const { archive_read_free(reader); }
};
using archive_reader = std::unique_ptr<archive, archive_closer>;

const size_t READ_CHUNK = 64 << 10;

// libarchive turns a zip member's DOS time into a time_t with mktime, which
// sets the C library's time zone anew under a lock of the library's own
// that thread checkers cannot see; headers are read under this one as well.
std::mutex header_lock;

int next_header(archive *reader, archive_entry **entry)
{
	std::lock_guard<std::mutex> hold(header_lock);
	return archive_read_next_header(reader, entry);
}

// Appends the current member's data to `out`; throws past `max_bytes` in all.
void read_member(archive *reader, std::string &out, size_t max_bytes)
{
	char chunk[READ_CHUNK];
	for (;;) {
		la_ssize_t got = archive_read_data(reader, chunk, sizeof chunk);
		if (got == 0)
			return;
		if (got < 0)
			throw unreadable_document("cannot be unpacked");
		if (out.size() + static_cast<size_t>(got) > max_bytes)
			throw unreadable_document(
				"unpacks to more than " + std::to_string(max_bytes >> 20) + " MiB");
		out.append(chunk, static_cast<size_t>(got));
	}
}

enum class packing {
	zip,  // a zipped document
	archive,  // a zip, or a tar compressed or not
	stream,  // one compressed stream
};

archive_reader open_reader(std::string_view bytes, packing packed)
{
	archive_reader reader(archive_read_new());
	if (!reader)
		throw unreadable_document("out of memory");
	if (packed != packing::stream)
		archive_read_support_format_zip(reader.get());
	if (packed == packing::archive)
		archive_read_support_format_tar(reader.get());
	if (packed == packing::stream)
		archive_read_support_format_raw(reader.get());
	if (packed != packing::zip)
		for (auto filter :
			{archive_read_support_filter_gzip, archive_read_support_filter_bzip2,
				archive_read_support_filter_xz, archive_read_support_filter_zstd})
			filter(reader.get());
	if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
		throw unreadable_document(
			packed == packing::zip ? "not a zip" : "cannot be unpacked");
	return reader;
}

// The members `wanted` says yes to, of the zip or archive `reader` reads,
// which reasons name as `what` (an archive: by nothing, as its kind says it).
std::map<std::string, std::string> members_of(archive *reader, const std::string &what,
	const std::function<bool(archive_entry *entry)> &wanted)
{
	std::map<std::string, std::string> members;
	size_t unpacked = 0;
	archive_entry *entry = nullptr;
	for (size_t count = 0;; ++count) {
		int status = next_header(reader, &entry);
		if (status == ARCHIVE_EOF)
			break;
		if (status < ARCHIVE_WARN)
			throw unreadable_document(
				what.empty() ? "cannot be unpacked" : "broken " + what);
		if (count == ZIP_MEMBERS_MAX)
			throw unreadable_document("more than 10000 members" +
				(what.empty() ? "" : " in the " + what));
		const char *name = archive_entry_pathname(entry);
		if (name == nullptr || !wanted(entry))
			continue;
		std::string &data = members[name];
		unpacked -= data.size();  // a name given twice: the later member counts
		data.clear();
		read_member(reader, data, UNPACKED_BYTES_MAX - unpacked);
		unpacked += data.size();
	}
	return members;
}

}  // namespace

std::map<std::string, std::string> zip_members(std::string_view bytes,
	const std::function<bool(const std::string &name)> &wanted)
{
	archive_reader reader = open_reader(bytes, packing::zip);
	return members_of(reader.get(), "zip",
		[&](archive_entry *entry) { return wanted(archive_entry_pathname(entry)); });
}

std::map<std::string, std::string> archive_members(std::string_view bytes)
{
	archive_reader reader = open_reader(bytes, packing::archive);
	return members_of(reader.get(), "",
		[](archive_entry *entry) { return archive_entry_filetype(entry) == AE_IFREG; });
}

std::string decompressed_content(std::string_view bytes, size_t max_bytes)
{
	archive_reader reader = open_reader(bytes, packing::stream);
	archive_entry *entry = nullptr;
	if (next_header(reader.get(), &entry) != ARCHIVE_OK)
		throw unreadable_document("cannot be unpacked");
	// A raw read of an uncompressed file succeeds too: it is no compressed file.
	if (archive_filter_count(reader.get()) < 2)
		throw unreadable_document("cannot be unpacked");
	std::string content;
	read_member(reader.get(), content, max_bytes);
	return content;
}

}  // namespace searchd
