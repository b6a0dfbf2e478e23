// How documents are laid out in the Xapian index, shared by the writer and
// the searcher: value slots, term prefixes, the stemming language. The
// document data holds the stored text that the cached-copy page shows.
#pragma once

#include <xapian.h>

namespace searchd {

const Xapian::valueno SLOT_URL = 0;
const Xapian::valueno SLOT_TITLE = 1;

const char PREFIX_TITLE[] = "S";     // "title:" in queries
const char PREFIX_UNIQUE_URL[] = "Q"; // one document per URL
const char STEM_LANGUAGE[] = "english";

// Title words count this many times a body word, so a hit in the title
// ranks above the same hit in the text.
const Xapian::termcount TITLE_WEIGHT = 3;

}  // namespace searchd
