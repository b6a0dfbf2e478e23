// Text of unknown encoding as UTF-8: a byte-order mark or the bytes
// themselves tell the charset (the place of NULs tells UTF-16 and UTF-32
// without a mark; uchardet guesses when the bytes are not UTF-8),
// iconv converts, and bytes the charset cannot map become U+FFFD, so the
// result is always valid UTF-8.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace searchd {

// iconv loads a charset's module when a converter first needs it and
// unloads it once the last such converter is closed, under a lock of the
// loader's own that thread checkers cannot see. Threads that convert hold
// this lock while they open or close a converter, here or in a library
// that converts (libxml2 for a page's declared charset).
std::mutex &converter_lock();

std::string text_to_utf8(std::string_view bytes);

// Converts from the iconv charset `charset`; false when iconv knows no such
// charset.
bool convert_to_utf8(std::string_view bytes, const char *charset, std::string &out);

}  // namespace searchd
