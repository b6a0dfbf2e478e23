// Text of unknown encoding as UTF-8: a byte-order mark or the bytes
// themselves tell the charset (the place of NULs tells UTF-16 and UTF-32
// without a mark; uchardet guesses when the bytes are not UTF-8),
// iconv converts, and bytes the charset cannot map become U+FFFD, so the
// result is always valid UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace searchd {

std::string text_to_utf8(std::string_view bytes);

// Converts from the iconv charset `charset`; false when iconv knows no such
// charset.
bool convert_to_utf8(std::string_view bytes, const char *charset, std::string &out);

}  // namespace searchd
