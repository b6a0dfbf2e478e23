// The predicate's text functions on any text: the first input byte is the
// delimiter, the rest (up to a NUL) the text. Unescaping must give the plain
// reading's text and stopping place, null exactly when that text is empty, and
// folding of bracketed pairs must give the plain folding; no block may stay.
#include <cstdint>
#include <cstring>
#include <string>

#include "fs/query.h"
#include "fuzz_support.h"
#include "host/kernel.h"
#include "plain_query.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0)
		return 0;
	heap_guard heap;
	const char delimiter = (char)data[0];
	const std::string text((const char *)data + 1, strnlen((const char *)data + 1, size - 1));
	plain_unescaped expected = plain_unescape(text, delimiter);

	const char *end = nullptr;
	char *words = query_unescape_string(text.c_str(), &end, delimiter);
	FUZZ_CHECK(end == text.c_str() + expected.stop);
	FUZZ_CHECK((words == nullptr) == expected.text.empty());
	if (words == nullptr)
		return 0;
	FUZZ_CHECK(words == expected.text);
	FUZZ_CHECK(query_strip_bracketed_Cc(words) == words);
	FUZZ_CHECK(words == plain_strip_bracketed_pairs(expected.text));
	kfree(words);
	return 0;
}
