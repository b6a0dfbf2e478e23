// What kind of document a file holds: told by its name where the name is
// plain about it (.html, .pdf, .docx, .gz), else by its bytes through
// libmagic, so that README, copyright, .org, .log or a source file reads
// as the text it is. Each thread keeps a libmagic handle of its own,
// as a handle is not to be shared.
#pragma once

#include <string>
#include <string_view>

namespace searchd {

enum class file_kind {
	none,  // no reader: left out, by its MIME type
	plain,
	markdown,
	html,
	man,
	pdf,
	opendocument,
	office_open_xml,
	epub,
	compressed,
	archive,  // a zip or tar of files, each a document of its own
};

// How much of a file's start kind_by_content looks at: its tests of text run
// over all they are given, and the start of a file tells its kind.
const size_t KIND_SAMPLE_BYTES = 16 << 10;

// The kind a file name tells, or none when it does not.
file_kind kind_by_name(std::string_view name);

// The kind the bytes tell (their first KIND_SAMPLE_BYTES), and the MIME
// type libmagic gave them in `mime`. Bytes libmagic takes for text of any
// type (an ini file, JSON lines) are plain text.
file_kind kind_by_content(std::string_view bytes, std::string &mime);

// The kind as a person names it in a report: "PDF", "man page".
const char *kind_label(file_kind kind);

// The file name a compressed file's content goes by: "changelog.Debian"
// for "changelog.Debian.gz"; empty when the name has no such suffix.
std::string name_inside(std::string_view compressed_name);

}  // namespace searchd
