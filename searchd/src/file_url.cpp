// File paths as URLs through uriparser.
#include "file_url.h"

#include <uriparser/Uri.h>
#include <vector>

namespace searchd {

namespace {

// uriparser's bound: "file://" plus every byte as a three-byte escape.
size_t url_buffer_size(const std::string &path)
{
	return 3 * path.size() + 8 + 1;
}

}  // namespace

std::string path_to_url(const std::string &path)
{
	std::vector<char> url(url_buffer_size(path));
	if (uriUnixFilenameToUriStringA(path.c_str(), url.data()) != URI_SUCCESS)
		return "";
	return url.data();
}

}  // namespace searchd
