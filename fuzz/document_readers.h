// What every fuzz target of a document reader checks of what it read: title,
// author and text in valid UTF-8, title and author on one line. A reader may
// refuse the bytes (unreadable_document); anything else it throws, or a
// crash, is a finding.
#pragma once

#include <functional>
#include <string_view>

#include "document_text.h"
#include "fuzz_support.h"
#include "text/text_util.h"

inline void check_document_reader(const std::function<searchd::document_text()> &read)
{
	try {
		searchd::document_text doc = read();
		FUZZ_CHECK(is_valid_utf8(doc.title));
		FUZZ_CHECK(is_valid_utf8(doc.author));
		FUZZ_CHECK(is_valid_utf8(doc.text));
		FUZZ_CHECK(doc.title.find('\n') == std::string::npos);
		FUZZ_CHECK(doc.author.find('\n') == std::string::npos);
	} catch (const searchd::unreadable_document &) {
	}
}
