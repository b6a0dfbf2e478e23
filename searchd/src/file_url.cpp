// File paths as URLs through uriparser.
#include "file_url.h"

#include <uriparser/Uri.h>
#include <cstring>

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
	std::string url(url_buffer_size(path), '\0');
	if (uriUnixFilenameToUriStringA(path.c_str(), url.data()) != URI_SUCCESS)
		return "";
	url.resize(std::strlen(url.c_str()));
	return url;
}

}  // namespace searchd
