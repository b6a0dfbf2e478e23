// The results-page scanner on any body, with excerpts and without: it must not
// read past the length it is given (the input block ends there), must give the
// records and lines of the plain scan, with the bytes of a record zero-filled when made, and must leave
// the heap as it was once its records are freed.
#include <cstdint>
#include <cstring>
#include <string>

#include "emul/debug_log.h"
#include "fuzz_support.h"
#include "host/kernel.h"
#include "search/parse_sorvex_html.h"
#include "helpers/plain_scan.h"

namespace {

bool field_terminated(const char *field, size_t size)
{
	return std::memchr(field, '\0', size) != nullptr;
}

// Only zeros after the text, as in a record zero-filled when made.
bool zero_after_text(const char *field, size_t size)
{
	for (size_t at = strnlen(field, size); at < size; at++)
		if (field[at] != '\0')
			return false;
	return true;
}

void check_records(const search_result *results, const plain_scan &expected, bool excerpts)
{
	size_t at = 0;
	for (const search_result *r = results; r != nullptr; r = r->next, at++) {
		FUZZ_CHECK(at < expected.hits.size());
		FUZZ_CHECK(field_terminated(r->title, SEARCH_TITLE_SIZE));
		FUZZ_CHECK(field_terminated(r->url, SEARCH_URL_SIZE));
		FUZZ_CHECK(field_terminated(r->cache_url, SEARCH_URL_SIZE));
		FUZZ_CHECK(field_terminated(r->similar_url, SEARCH_URL_SIZE));
		FUZZ_CHECK(field_terminated(r->excerpt, SEARCH_EXCERPT_SIZE));
		FUZZ_CHECK(excerpts || r->excerpt[0] == '\0');
		FUZZ_CHECK(zero_after_text(r->title, SEARCH_TITLE_SIZE));
		FUZZ_CHECK(zero_after_text(r->url, SEARCH_URL_SIZE));
		FUZZ_CHECK(zero_after_text(r->excerpt, SEARCH_EXCERPT_SIZE));
		scanned_hit got{r->order, r->title, r->url, r->cache_url, r->similar_url,
			r->excerpt};
		FUZZ_CHECK(got == expected.hits[at]);
		// A link field byte by byte: a second, shorter link leaves the first's end.
		FUZZ_CHECK(expected.hits[at].cache_field ==
			std::string(r->cache_url, SEARCH_URL_SIZE));
		FUZZ_CHECK(expected.hits[at].similar_field ==
			std::string(r->similar_url, SEARCH_URL_SIZE));
	}
	FUZZ_CHECK(at == expected.hits.size());
}

void free_results(search_result *head)
{
	while (head != nullptr) {
		search_result *next = head->next;
		kfree(head);
		head = next;
	}
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size > INT32_MAX)
		return 0;
	heap_guard heap;
	const std::string text((const char *)data, size);
	for (bool excerpts : {false, true}) {
		plain_scan expected = scan_plainly(text.c_str(), excerpts);
		debug_log_keep(true);  // the lines are compared below
		debug_log_clear();
		search_result sentinel;
		search_result *results = &sentinel;
		int32 status =
			sorvex_scan_results((const char *)data, (int32)size, excerpts, &results);
		FUZZ_CHECK(status == expected.status);
		FUZZ_CHECK(debug_log_lines() == expected.log);
		if (status < 0) {
			FUZZ_CHECK(results == &sentinel);
			continue;
		}
		check_records(results, expected, excerpts);
		free_results(results);
	}
	return 0;
}
