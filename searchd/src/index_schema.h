// How documents are laid out in the Xapian index, shared by the writer and
// the searcher: value slots, metadata keys, term prefixes, the stemming
// language. The document data holds the stored text that the cached-copy
// page shows.
#pragma once

#include <cstdint>
#include <string>
#include <xapian.h>

namespace searchd {

const Xapian::valueno SLOT_URL = 0;
const Xapian::valueno SLOT_TITLE = 1;
// The source file's modification time and size, for documents read from files.
const Xapian::valueno SLOT_STAMP = 2;

// What the index was built from, and that source's stamp when it has one.
const char METADATA_SOURCE[] = "sorvexfs.source";
const char METADATA_SOURCE_STAMP[] = "sorvexfs.source-stamp";

const char PREFIX_TITLE[] = "S";  // "title:" in queries
const char PREFIX_UNIQUE_URL[] = "Q";  // one document per URL
const char STEM_LANGUAGE[] = "english";

// Terms hold at most 245 bytes; a longer URL is identified by a hash.
const size_t URL_TERM_MAX = 200;

inline std::string unique_url_term(const std::string &url)
{
	if (url.size() <= URL_TERM_MAX)
		return PREFIX_UNIQUE_URL + url;
	uint64_t hash = 14695981039346656037ull;  // FNV-1a
	for (unsigned char c : url)
		hash = (hash ^ c) * 1099511628211ull;
	return PREFIX_UNIQUE_URL + url.substr(0, URL_TERM_MAX - 17) + "#" + std::to_string(hash);
}

// Title words count this many times a body word, so a hit in the title
// ranks above the same hit in the text.
const Xapian::termcount TITLE_WEIGHT = 3;

}  // namespace searchd
