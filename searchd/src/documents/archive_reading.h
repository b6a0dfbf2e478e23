// What the zipped and compressed kinds and archives unpack, through
// libarchive, within bounds: a zip bomb or a 10 GB stream costs no more than
// the bound before it is refused. Each throws unreadable_document.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace searchd {

// Most a zipped document or an archive may unpack to, all its members together.
const size_t UNPACKED_BYTES_MAX = 256 << 20;
// Most members a zipped document or an archive may have.
const size_t ZIP_MEMBERS_MAX = 10000;

// The members of the zip in `bytes` that `wanted` says yes to, by name.
std::map<std::string, std::string> zip_members(std::string_view bytes,
	const std::function<bool(const std::string &name)> &wanted);

// The regular files of the zip or tar (compressed or not) in `bytes`, by
// name: a later member of a name replaces an earlier. Held to the bounds of
// a zipped document, all its members together.
std::map<std::string, std::string> archive_members(std::string_view bytes);

// The content of a single gzip, bzip2, xz or zstd stream, at most
// `max_bytes` (a whole number of MiB) of it; more is refused.
std::string decompressed_content(std::string_view bytes, size_t max_bytes);

}  // namespace searchd
