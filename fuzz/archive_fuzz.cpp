// The search service's reading of archives (zip, tar, compressed or not,
// through libarchive) on any bytes: it refuses what it cannot unpack and
// never gives more members, or more bytes all told, than its bounds.
#include <cstdint>

#include "archive_reading.h"
#include "document_text.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string_view bytes(reinterpret_cast<const char *>(data), size);
	try {
		std::map<std::string, std::string> members = searchd::archive_members(bytes);
		size_t unpacked = 0;
		for (const auto &member : members)
			unpacked += member.second.size();
		FUZZ_CHECK(members.size() <= searchd::ZIP_MEMBERS_MAX);
		FUZZ_CHECK(unpacked <= searchd::UNPACKED_BYTES_MAX);
	} catch (const searchd::unreadable_document &) {
	}
	return 0;
}
