// Links to files: RFC 8089 file:// URLs of absolute paths, and relative
// paths as URL paths under a base, every byte outside the unreserved set
// of each path segment percent-encoded (uriparser).
#pragma once

#include <string>

namespace searchd {

// "file:///..." for an absolute path, a relative URL path for a relative one.
std::string path_to_url(const std::string &path);

}  // namespace searchd
