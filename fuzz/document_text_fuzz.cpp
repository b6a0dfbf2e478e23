// The search service's readers of indexed files on any bytes: HTML through
// libxml2, Markdown through cmark, plain text, each after charset detection
// and conversion. Whatever the bytes, title and text must come out as valid
// UTF-8 and the title on one line.
#include <cstdint>
#include <string_view>

#include "document_text.h"
#include "fuzz_support.h"
#include "text/text_util.h"

namespace {

void check(const searchd::document_text &result)
{
	FUZZ_CHECK(is_valid_utf8(result.title));
	FUZZ_CHECK(is_valid_utf8(result.text));
	FUZZ_CHECK(result.title.find('\n') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string_view bytes(reinterpret_cast<const char *>(data), size);
	check(searchd::html_document_text(bytes));
	check(searchd::markdown_document_text(bytes));
	check(searchd::plain_document_text(bytes));
	return 0;
}
