// PDF files as text through poppler's C++ interface: each page's text in
// reading order, title and author from the document information. Poppler
// is large and parses hostile bytes; the indexer runs this in a worker
// process of its own (see reader_process.h), the fuzz target in process.
#include <memory>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include "document_text.h"
#include "text/text_util.h"

namespace searchd {

namespace {

// Past this much text the rest of the pages are left out.
const size_t PDF_TEXT_MAX = 64 << 20;

// poppler writes its complaints about broken files to standard error.
void quiet(const std::string &, void *) {}

std::string utf8_of(const poppler::ustring &text)
{
	poppler::byte_array bytes = text.to_utf8();
	return std::string(bytes.begin(), bytes.end());
}

}  // namespace

document_text pdf_document_text(std::string_view bytes)
{
	if (bytes.size() > static_cast<size_t>(INT32_MAX))
		throw unreadable_document("too big");
	poppler::set_debug_error_function(quiet, nullptr);
	std::unique_ptr<poppler::document> pdf(poppler::document::load_from_raw_data(bytes.data(),
		static_cast<int>(bytes.size())));
	if (!pdf)
		throw unreadable_document("cannot be read");
	if (pdf->is_locked())
		throw unreadable_document("encrypted");
	document_text result;
	result.title = squeeze_spaces(utf8_of(pdf->get_title()));
	result.author = squeeze_spaces(utf8_of(pdf->get_author()));
	for (int number = 0; number < pdf->pages() && result.text.size() < PDF_TEXT_MAX; ++number) {
		std::unique_ptr<poppler::page> page(pdf->create_page(number));
		if (!page)
			continue;
		result.text += utf8_of(
			page->text(page->page_rect(), poppler::page::non_raw_non_physical_layout));
		result.text += '\n';
		if (result.text.size() >= PDF_TEXT_MAX && number + 1 < pdf->pages())
			result.cut = "cut short after " + std::to_string(PDF_TEXT_MAX >> 20) +
				" MiB of text";
	}
	make_valid_utf8(result.title);
	make_valid_utf8(result.author);
	make_valid_utf8(result.text);
	return result;
}

}  // namespace searchd
