// The search service's reader of roff man pages, on any bytes.
#include <cstdint>

#include "document_readers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string_view bytes(reinterpret_cast<const char *>(data), size);
	check_document_reader([bytes] { return searchd::man_document_text(bytes); });
	return 0;
}
