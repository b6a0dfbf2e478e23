// The one place a kind of file meets its reader.
#include "document_reader.h"

#include "archive_reading.h"

namespace searchd {

namespace {

// Called by read_document alone, which deals with compressed files, archives and unknown kinds
// first. They must not get here: the default would read their bytes as plain text.
document_text read_of_kind(file_kind kind, std::string_view bytes, const reading_limits &limits)
{
	switch (kind) {
	case file_kind::html: return html_document_text(bytes);
	case file_kind::markdown: return markdown_document_text(bytes);
	case file_kind::man: return man_document_text(bytes);
	case file_kind::pdf: return read_pdf_in_worker(bytes, limits);
	case file_kind::opendocument: return opendocument_text(bytes);
	case file_kind::office_open_xml: return office_open_xml_text(bytes);
	case file_kind::epub: return epub_document_text(bytes);
	default: return plain_document_text(bytes);
	}
}

// The document inside a compressed file: one layer only, so a file packed
// twice over is not unpacked twice over.
document_text read_compressed(std::string_view name, std::string_view bytes,
	const reading_limits &limits)
{
	std::string content;
	try {
		// The bound is 64 << 20 bytes, so a bigger stream fails with "unpacks to more than 64
		// MiB". The try covers the unpacking alone; a failure to read the content is labelled with
		// the inner kind instead.
		content = decompressed_content(bytes, DOCUMENT_BYTES_MAX);
	} catch (const unreadable_document &failure) {
		throw unreadable_document(
			std::string(kind_label(file_kind::compressed)) + ", " + failure.what());
	}
	std::string mime;
	std::string inner_name = name_inside(name);
	file_kind inner = kind_of_file(inner_name, content, mime);
	// Without this check read_document would call back here for each further layer, with no bound
	// on the depth.
	if (inner == file_kind::compressed)
		throw unreadable_document("compressed file, compressed twice");
	return read_document(inner, inner_name, content, limits);
}

}  // namespace

file_kind kind_of_file(std::string_view name, std::string_view head, std::string &mime)
{
	// The name wins, and then `mime` is left as the caller passed it; only the look at the bytes
	// can fill it.
	file_kind kind = kind_by_name(name);
	return kind != file_kind::none ? kind : kind_by_content(head, mime);
}

document_text read_document(file_kind kind, std::string_view name, std::string_view bytes,
	const reading_limits &limits)
{
	if (kind == file_kind::compressed)
		return read_compressed(name, bytes, limits);
	// Archives are unpacked where they are walked, one layer only.
	if (kind == file_kind::archive)
		throw unreadable_document("archive inside another, left packed");
	if (kind == file_kind::none) {
		std::string mime;
		// Called for the MIME type alone; the kind it returns is dropped.
		kind_by_content(bytes, mime);
		throw unreadable_document(mime + ", no reader");
	}
	try {
		document_text text = read_of_kind(kind, bytes, limits);
		// A cut is no failure: the text read so far is still returned.
		if (!text.cut.empty())
			text.cut = std::string(kind_label(kind)) + ", " + text.cut;
		return text;
	} catch (const unreadable_document &failure) {
		throw unreadable_document(std::string(kind_label(kind)) + ", " + failure.what());
	}
}

}  // namespace searchd
