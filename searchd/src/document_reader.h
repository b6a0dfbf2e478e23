// A file's bytes as the document its kind says, through the reader of
// that kind: in process for text, Markdown, HTML, man pages, the zipped
// kinds and compressed files (each bounded in time, memory and output by
// its own reader), in a worker process for PDF (reader_process.h). A
// compressed file is read through and its content read by the kind of its
// name without the suffix, else of its bytes.
#pragma once

#include <string_view>

#include "document_text.h"
#include "file_kind.h"
#include "reader_process.h"

namespace searchd {

// Files are read whole, and a compressed one unpacked to no more than this;
// a bigger one is no document a person wrote.
const size_t DOCUMENT_BYTES_MAX = 64 << 20;

// The kind of the file `name` with content starting `head`: by its name,
// else by its bytes. `mime` is the MIME type those bytes were taken for,
// when asked.
file_kind kind_of_file(std::string_view name, std::string_view head, std::string &mime);

// The document in `bytes`, of `kind`; throws unreadable_document with the
// kind and why, "PDF, encrypted" or "image/png, no reader". A document cut
// short says so with its kind too: "HTML, cut short at a NUL byte".
document_text read_document(file_kind kind, std::string_view name, std::string_view bytes,
	const reading_limits &limits);

}  // namespace searchd
