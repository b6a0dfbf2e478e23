// Kinds of files by name and by libmagic's MIME type of their content.
#include "file_kind.h"

#include <algorithm>
#include <cctype>
#include <magic.h>
#include <memory>

namespace searchd {

namespace {

struct named_kind {
	std::string_view suffix;  // lower case
	file_kind kind;
};

// The first suffix a name ends with tells, so a compressed tar is an
// archive before it is a compressed file.
const named_kind NAMED_KINDS[] = {
	{".zip", file_kind::archive},
	{".tar", file_kind::archive},
	{".tgz", file_kind::archive},
	{".tar.gz", file_kind::archive},
	{".tar.bz2", file_kind::archive},
	{".tar.xz", file_kind::archive},
	{".tar.zst", file_kind::archive},
	{".txt", file_kind::plain},
	{".text", file_kind::plain},
	{".md", file_kind::markdown},
	{".markdown", file_kind::markdown},
	{".rst", file_kind::plain},
	// Source files libmagic calls data when they hold a byte of an old code
	// page or a stray control character, as Pascal examples in CP437 do.
	{".pas", file_kind::plain},
	{".pp", file_kind::plain},
	{".c", file_kind::plain},
	{".h", file_kind::plain},
	{".cpp", file_kind::plain},
	{".py", file_kind::plain},
	{".html", file_kind::html},
	{".htm", file_kind::html},
	{".xhtml", file_kind::html},
	{".pdf", file_kind::pdf},
	{".odt", file_kind::opendocument},
	{".ods", file_kind::opendocument},
	{".odp", file_kind::opendocument},
	{".docx", file_kind::office_open_xml},
	{".xlsx", file_kind::office_open_xml},
	{".pptx", file_kind::office_open_xml},
	{".epub", file_kind::epub},
	{".gz", file_kind::compressed},
	{".bz2", file_kind::compressed},
	{".xz", file_kind::compressed},
	{".zst", file_kind::compressed},
};

// MIME types by their start; text/ last, as text/html and text/troff are
// texts of their own.
const named_kind MIME_KINDS[] = {
	{"text/html", file_kind::html},
	{"text/troff", file_kind::man},
	{"text/markdown", file_kind::markdown},
	{"text/", file_kind::plain},
	{"application/json", file_kind::plain},
	{"application/javascript", file_kind::plain},
	{"application/x-empty", file_kind::plain},
	{"application/pdf", file_kind::pdf},
	{"application/vnd.oasis.opendocument.", file_kind::opendocument},
	{"application/vnd.openxmlformats-officedocument.", file_kind::office_open_xml},
	{"application/epub+zip", file_kind::epub},
	{"application/gzip", file_kind::compressed},
	{"application/x-bzip2", file_kind::compressed},
	{"application/x-xz", file_kind::compressed},
	{"application/zstd", file_kind::compressed},
};

const std::string_view COMPRESSED_SUFFIXES[] = {".gz", ".bz2", ".xz", ".zst"};

const char BINARY_MIME[] = "application/octet-stream; charset=binary";
// Texts of other types (ini files, JSON lines, SVG) are read as text; these
// are programs more than documents, whose words would be noise.
const std::string_view TEXT_WITHOUT_READER[] = {"application/postscript"};

bool ends_with_lower(std::string_view name, std::string_view suffix)
{
	return name.size() > suffix.size() &&
		std::equal(suffix.begin(), suffix.end(), name.end() - suffix.size(),
			[](char s, char n) {
				return s == std::tolower(static_cast<unsigned char>(n));
			});
}

struct magic_closer {
	void operator()(magic_set *set) const { magic_close(set); }
};

// This thread's handle, with the system's database loaded; null when
// libmagic cannot be set up.
magic_t thread_magic()
{
	thread_local std::unique_ptr<magic_set, magic_closer> handle;
	thread_local bool tried = false;
	if (!tried) {
		tried = true;
		handle.reset(magic_open(MAGIC_MIME_TYPE | MAGIC_MIME_ENCODING | MAGIC_ERROR));
		if (handle && magic_load(handle.get(), nullptr) != 0)
			handle.reset();
	}
	return handle.get();
}

}  // namespace

file_kind kind_by_name(std::string_view name)
{
	for (const named_kind &named : NAMED_KINDS)
		if (ends_with_lower(name, named.suffix))
			return named.kind;
	return file_kind::none;
}

file_kind kind_by_content(std::string_view bytes, std::string &mime)
{
	magic_t magic = thread_magic();
	const char *said = magic == nullptr
		? nullptr
		: magic_buffer(magic, bytes.data(), std::min(bytes.size(), KIND_SAMPLE_BYTES));
	// "TYPE; charset=CHARSET", the charset "binary" unless the bytes are text.
	std::string_view type_and_charset = said == nullptr ? BINARY_MIME : said;
	size_t end = type_and_charset.find(';');
	mime = type_and_charset.substr(0, end);
	for (const named_kind &named : MIME_KINDS)
		if (mime.compare(0, named.suffix.size(), named.suffix) == 0)
			return named.kind;
	bool text = end != std::string_view::npos &&
		type_and_charset.substr(end).find("charset=binary") == std::string_view::npos;
	bool refused = std::find(std::begin(TEXT_WITHOUT_READER), std::end(TEXT_WITHOUT_READER),
			       mime) != std::end(TEXT_WITHOUT_READER);
	return text && !refused ? file_kind::plain : file_kind::none;
}

const char *kind_label(file_kind kind)
{
	switch (kind) {
	case file_kind::none: return "file";
	case file_kind::plain: return "text";
	case file_kind::markdown: return "Markdown";
	case file_kind::html: return "HTML";
	case file_kind::man: return "man page";
	case file_kind::pdf: return "PDF";
	case file_kind::opendocument: return "OpenDocument";
	case file_kind::office_open_xml: return "Office Open XML";
	case file_kind::epub: return "EPUB";
	case file_kind::compressed: return "compressed file";
	case file_kind::archive: return "archive";
	}
	return "file";
}

std::string name_inside(std::string_view compressed_name)
{
	for (std::string_view suffix : COMPRESSED_SUFFIXES)
		if (ends_with_lower(compressed_name, suffix))
			return std::string(
				compressed_name.substr(0, compressed_name.size() - suffix.size()));
	return "";
}

}  // namespace searchd
