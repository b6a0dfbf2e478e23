// The search service's reading of single compressed files (gzip, bzip2, xz,
// zstd through libarchive) on any bytes: it refuses what it cannot unpack
// and never gives more than its bound.
#include <cstdint>

#include "archive_reading.h"
#include "document_text.h"
#include "fuzz_support.h"

namespace {

const size_t CONTENT_MAX = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string_view bytes(reinterpret_cast<const char *>(data), size);
	try {
		FUZZ_CHECK(searchd::decompressed_content(bytes, CONTENT_MAX).size() <= CONTENT_MAX);
	} catch (const searchd::unreadable_document &) {
	}
	return 0;
}
