// The documents made for the tests: PDF and zips by hand, compressed
// streams through libarchive's writer, deflate and CRCs through zlib.
#include "document_files.h"

#include <archive.h>
#include <archive_entry.h>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <zlib.h>

namespace searchd_test {

namespace {

// Builds test documents as in-memory strings, by two routes. PDFs and zips are laid out byte by
// byte: the PDF writer notes each object's offset for the cross-reference table, and the zip
// writer fills the local entries and the central directory in one pass. The office and e-book
// builders only compose member names and XML and hand them to zip_file. Tars and single compressed
// streams go through libarchive into a buffer sized beforehand, with check turning failures into
// exceptions. Titles, authors and texts go in exactly as given, so callers supply them already
// escaped for PDF or XML.
struct writer_closer {
	void operator()(archive *writer) const { archive_write_free(writer); }
};

// libarchive's codes grow more negative with severity: ARCHIVE_OK is 0, ARCHIVE_WARN -20,
// ARCHIVE_FAILED -25 and ARCHIVE_FATAL -30. A warning therefore lets the work go on, while the
// last two throw with the message held by the handle.
void check(int status, archive *writer)
{
	if (status < ARCHIVE_WARN)
		throw std::runtime_error(
			std::string("libarchive: ") + archive_error_string(writer));
}

std::string deflated(const std::string &bytes)
{
	// compressBound gives the worst case, so the output always has room. `size` goes in as the
	// capacity and comes back as the bytes written; without the resize below, zero bytes would
	// trail the stream and be counted in the PDF's /Length.
	uLongf size = compressBound(bytes.size());
	std::string out(size, '\0');
	if (compress2(reinterpret_cast<Bytef *>(out.data()), &size,
		    reinterpret_cast<const Bytef *>(bytes.data()), bytes.size(), 9) != Z_OK)
		throw std::runtime_error("zlib: compress2 failed");
	out.resize(size);
	return out;
}

// The generation number is always 0, to agree with the "N 0 R" references and the 00000 in the
// cross-reference entries.
std::string pdf_object(int number, const std::string &body)
{
	return std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
}

std::string hex_of(const std::string &bytes)
{
	std::string hex;
	// Two digits and the terminating NUL. The loop reads unsigned chars because a signed 0x80
	// would print as ffffff80 and be cut to "ff".
	char digits[3];
	for (unsigned char c : bytes) {
		std::snprintf(digits, sizeof digits, "%02x", c);
		hex += digits;
	}
	return hex;
}

const char OFFICE_NAMESPACES[] =
	"xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
	"xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\"";

std::string core_properties(const std::string &title)
{
	return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><cp:coreProperties ") +
		OFFICE_NAMESPACES + "><dc:title>" + title + "</dc:title></cp:coreProperties>";
}

}  // namespace

// /Length counts the bytes as stored, so it is taken after deflating and leaves out the newline
// before endstream: "abc" undeflated gives /Length 3. `dictionary` holds further entries and must
// not repeat /Length or /Filter.
std::string pdf_stream(const std::string &content, bool deflate, const std::string &dictionary)
{
	std::string data = deflate ? deflated(content) : content;
	return "<< " + dictionary + " /Length " + std::to_string(data.size()) +
		(deflate ? " /Filter /FlateDecode" : "") + " >>\nstream\n" + data + "\nendstream";
}

std::string pdf_file(const std::vector<std::string> &pages, const pdf_options &options)
{
	// Objects: 1 catalog, 2 pages, 3 font, 4 information, 5 encryption, then
	// a page and its content for each text.
	std::vector<std::string> objects(5);
	std::string kids;
	for (size_t i = 0; i < pages.size(); ++i) {
		// objects[i] is written as object i + 1, and the five reserved slots come first, so page i
		// is object 6 + 2i and its content the next one. Two pages take 6 to 9 and the extra
		// objects start at 10. This holds only while each turn pushes exactly two objects, the
		// page before its content.
		int page = static_cast<int>(6 + 2 * i);
		kids += std::to_string(page) + " 0 R ";
		objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources "
				  "<< /Font << /F1 3 0 R >> " +
			options.page_resources + " >> /Contents " + std::to_string(page + 1) +
			" 0 R >>");
		// A plain text becomes one literal string shown with Tj, starting 72 points from the left
		// and 720 up on the 612 by 792 page.
		std::string content = options.content_streams
			? pages[i]
			: "BT /F1 12 Tf 72 720 Td (" + pages[i] + ") Tj ET";
		objects.push_back(pdf_stream(content, options.deflated));
	}
	objects.insert(objects.end(), options.extra_objects.begin(), options.extra_objects.end());
	// The reserved slots are filled last because the page tree needs the finished list of kids.
	objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
	objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) +
		" >>";
	objects[2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
	objects[3] = "<< /Title (" + options.title + ") /Author (" + options.author + ") >>";
	// This object is written whether or not encryption is asked for; only the /Encrypt entry in
	// the trailer puts it in force. /O and /U must be 32 bytes each, and here hold filler rather
	// than values computed from a password.
	objects[4] = "<< /Filter /Standard /V 1 /R 2 /P -4 /O <" + hex_of(std::string(32, 'o')) +
		"> /U <" + hex_of(std::string(32, 'u')) + "> >>";
	std::string pdf = "%PDF-1.4\n";
	std::vector<size_t> offsets;
	for (size_t i = 0; i < objects.size(); ++i) {
		// Taken before the object is appended, so that it points at the object's number. The first
		// is 9, the length of the header line.
		offsets.push_back(pdf.size());
		pdf += pdf_object(static_cast<int>(i + 1), objects[i]);
	}
	size_t xref = pdf.size();
	// Entry 0 is the head of the free list and is no object, hence the + 1 here and in /Size. One
	// page without extras makes 7 objects, so the section starts "0 8".
	pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
	char entry[32];
	for (size_t offset : offsets) {
		// Readers find an entry by multiplying, so each must be exactly 20 bytes, the space before
		// the newline included: offset 9 becomes "0000000009 00000 n " and a line feed.
		std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
		pdf += entry;
	}
	// The standard security handler mixes the first /ID string into its key, so the encrypted form
	// carries one.
	pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
		" /Root 1 0 R /Info 4 0 R" +
		(options.encrypted ? " /Encrypt 5 0 R /ID [<" + hex_of("first") + "> <" +
					hex_of("first") + ">]"
				   : "") +
		" >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
	return pdf;
}

// Written by hand, members stored, so that any name can be given, an empty one too.
std::string zip_file(const std::vector<std::pair<std::string, std::string>> &members)
{
	// The directory grows apart from the entries and is appended after the last of them. With no
	// members only the 22-byte end record is left, which is a valid empty zip.
	std::string zip, directory;
	// Zip fields are little-endian, so the lowest byte goes first: 0x04034b50 in 4 bytes comes out
	// as 50 4b 03 04, which begins with "PK".
	auto put = [](std::string &out, uint32_t value, int bytes) {
		for (int i = 0; i < bytes; ++i, value >>= 8)
			out += static_cast<char>(value & 0xff);
	};
	for (const auto &[name, data] : members) {
		uint32_t crc = crc32(0, reinterpret_cast<const Bytef *>(data.data()),
			static_cast<uInt>(data.size()));
		// Where this member's local header starts, noted before it is written because the
		// directory entry must point back to it. Offsets and sizes have 32 bits and the member
		// count 16, so the whole must stay below 4 GiB and 65535 members.
		uint32_t offset = static_cast<uint32_t>(zip.size());
		// The fields both headers share: version, flags, method, time, date,
		// CRC, sizes and the name's length.
		std::string common;
		put(common, 20, 2);
		put(common, 0, 2);
		put(common, 0, 2);
		put(common, 0, 4);
		put(common, crc, 4);
		// Compressed size, then uncompressed size; they are equal because method 0 stores the data
		// unchanged.
		put(common, static_cast<uint32_t>(data.size()), 4);
		put(common, static_cast<uint32_t>(data.size()), 4);
		put(common, static_cast<uint32_t>(name.size()), 2);
		put(zip, 0x04034b50, 4);
		zip += common;
		put(zip, 0, 2);  // extra field length
		zip += name + data;
		put(directory, 0x02014b50, 4);
		put(directory, 20, 2);  // made by
		directory += common;
		// Twelve zero bytes in one call. They bring the directory entry to its fixed 46 bytes
		// before the name, together with the signature, both versions, the shared fields and the
		// offset.
		put(directory, 0, 2 + 2 + 2 + 2 + 4);  // extra, comment, disk, attributes
		put(directory, offset, 4);
		directory += name;
	}
	// Must be read before the directory is appended, since the end record gives the place where
	// the directory begins.
	uint32_t directory_offset = static_cast<uint32_t>(zip.size());
	zip += directory;
	put(zip, 0x06054b50, 4);
	put(zip, 0, 4);  // disk numbers
	// Entries on this disk, then entries in all; a single-disk zip has the same number in both.
	put(zip, static_cast<uint32_t>(members.size()), 2);
	put(zip, static_cast<uint32_t>(members.size()), 2);
	put(zip, static_cast<uint32_t>(directory.size()), 4);
	put(zip, directory_offset, 4);
	put(zip, 0, 2);  // comment length
	return zip;
}

std::string compressed(const std::string &bytes, const std::string &filter)
{
	std::unique_ptr<archive, writer_closer> writer(archive_write_new());
	check(archive_write_add_filter_by_name(writer.get(), filter.c_str()), writer.get());
	// The raw format adds no container: it takes a single entry and passes its bytes straight to
	// the filter.
	check(archive_write_set_format_raw(writer.get()), writer.get());
	// The memory writer fails when the buffer is full rather than growing it, so a spare megabyte
	// covers the filter's framing and data that does not shrink.
	std::vector<char> buffer(bytes.size() + (1 << 20));
	size_t used = 0;
	check(archive_write_open_memory(writer.get(), buffer.data(), buffer.size(), &used),
		writer.get());
	std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
		archive_entry_free);
	// The raw format accepts only regular files, so the type is set even though no name or size
	// is.
	archive_entry_set_filetype(entry.get(), AE_IFREG);
	check(archive_write_header(writer.get(), entry.get()), writer.get());
	// The return value is a byte count or a negative code, so only the sign is tested, and a fatal
	// status is passed on to make check throw.
	if (archive_write_data(writer.get(), bytes.data(), bytes.size()) < 0)
		check(ARCHIVE_FATAL, writer.get());
	// Closing flushes what the filter still holds, so `used` is final only after this.
	check(archive_write_close(writer.get()), writer.get());
	return std::string(buffer.data(), used);
}

std::string tar_file(const std::vector<std::pair<std::string, std::string>> &members,
	const std::string &filter)
{
	std::unique_ptr<archive, writer_closer> writer(archive_write_new());
	if (filter != "none")
		check(archive_write_add_filter_by_name(writer.get(), filter.c_str()), writer.get());
	// Plain ustar headers are written, with pax extensions added only for members that need them.
	check(archive_write_set_format_pax_restricted(writer.get()), writer.get());
	size_t total = 0;
	// A member takes a 512-byte header and its data padded to 512, so 1024 over the data is
	// enough: 3 bytes take 1024 of the 1027 allowed. The spare megabyte is for the end blocks, pax
	// headers and filter framing.
	for (const auto &member : members)
		total += member.second.size() + 1024;
	std::vector<char> buffer(total + (1 << 20));
	size_t used = 0;
	check(archive_write_open_memory(writer.get(), buffer.data(), buffer.size(), &used),
		writer.get());
	for (const auto &[name, data] : members) {
		std::unique_ptr<archive_entry, decltype(&archive_entry_free)>
			entry(archive_entry_new(), archive_entry_free);
		archive_entry_set_pathname(entry.get(), name.c_str());
		archive_entry_set_filetype(entry.get(), AE_IFREG);
		archive_entry_set_perm(entry.get(), 0644);
		// The header goes out before the data and states its length, so the size must be known
		// here.
		archive_entry_set_size(entry.get(), static_cast<la_int64_t>(data.size()));
		check(archive_write_header(writer.get(), entry.get()), writer.get());
		if (archive_write_data(writer.get(), data.data(), data.size()) < 0)
			check(ARCHIVE_FATAL, writer.get());
	}
	check(archive_write_close(writer.get()), writer.get());
	return std::string(buffer.data(), used);
}

std::string odt_file(const std::string &title, const std::string &author, const std::string &word)
{
	const std::string office =
		"xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
		"xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
		"xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\" "
		"xmlns:dc=\"http://purl.org/dc/elements/1.1/\"";
	// OpenDocument wants mimetype first and stored, so that the type can be read at a fixed place:
	// after the 30-byte header and the 8-byte name, at offset 38. The text:s element stands for a
	// space, so a reader has to produce "First paragraph".
	return zip_file({{"mimetype", "application/vnd.oasis.opendocument.text"},
		{"meta.xml",
			"<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-meta " +
				office + "><office:meta><dc:title>" + title +
				"</dc:title><meta:initial-creator>" + author +
				"</meta:initial-creator></office:meta></office:document-meta>"},
		{"content.xml",
			"<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content " +
				office +
				"><office:body><office:text><text:h>Heading</text:h><text:p>" +
				"First<text:s/>paragraph " + word +
				"</text:p><text:p>next</text:p></office:text></office:body>"
				"</office:document-content>"}});
}

std::string docx_file(const std::string &title, const std::string &word)
{
	const std::string w =
		"xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
	// One word is split over two runs of the same paragraph, so a reader must join runs without a
	// space to get "Split word and", and still keep "after" apart as the next paragraph.
	return zip_file({{"[Content_Types].xml", "<Types/>"},
		{"docProps/core.xml", core_properties(title)},
		{"word/document.xml",
			"<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document " + w +
				"><w:body><w:p><w:r><w:t>Split wo</w:t></w:r><w:r><w:t>rd and " +
				word +
				"</w:t></w:r></w:p><w:p><w:r><w:t>after</w:t></w:r></w:p>"
				"</w:body></w:document>"}});
}

std::string xlsx_file(const std::string &title, const std::string &word)
{
	const std::string main =
		"xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
	// The first cell has t="s", which makes its 0 an index into the shared strings, so it reads as
	// "cell" and the word. The second has no type and is the number 42 itself.
	return zip_file({{"docProps/core.xml", core_properties(title)},
		{"xl/sharedStrings.xml",
			"<sst " + main + "><si><t>cell " + word + "</t></si></sst>"},
		{"xl/worksheets/sheet1.xml",
			"<worksheet " + main +
				"><sheetData><row><c t=\"s\"><v>0</v></c><c><v>42</v></c></row>"
				"</sheetData></worksheet>"}});
}

std::string pptx_file(const std::string &title, const std::vector<std::string> &slides)
{
	std::vector<std::pair<std::string, std::string>> members{
		{"docProps/core.xml", core_properties(title)}};
	// Stored last first, so only their numbers put them in order.
	for (size_t n = slides.size(); n > 0; --n)
		members.push_back({"ppt/slides/slide" + std::to_string(n) + ".xml",
			"<p:sld xmlns:p=\"p\" xmlns:a=\"a\"><a:p><a:r><a:t>" + slides[n - 1] +
				"</a:t></a:r></a:p></p:sld>"});
	return zip_file(members);
}

std::string epub_file(const std::string &title, const std::string &author,
	const std::vector<std::string> &chapters)
{
	std::string manifest, spine;
	std::vector<std::pair<std::string, std::string>> members{{"mimetype",
									 "application/epub+zip"},
		{"META-INF/container.xml",
			"<?xml version=\"1.0\"?><container version=\"1.0\" "
			"xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
			"<rootfile full-path=\"OEBPS/content.opf\" "
			"media-type=\"application/oebps-package+xml\"/></rootfiles></container>"}};
	for (size_t n = 1; n <= chapters.size(); ++n) {
		std::string id = "ch" + std::to_string(n);
		// The href is a URL relative to the folder of content.opf, so its %20 must be decoded and
		// OEBPS/ put in front to reach the member "OEBPS/text/chapter 1.xhtml", whose name has a
		// real space.
		manifest += "<item id=\"" + id + "\" href=\"text/chapter%20" + std::to_string(n) +
			".xhtml\" media-type=\"application/xhtml+xml\"/>";
		spine += "<itemref idref=\"" + id + "\"/>";
	}
	members.push_back({"OEBPS/content.opf",
		"<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" "
		"version=\"3.0\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>" +
			title + "</dc:title><dc:creator>" + author +
			"</dc:creator></metadata><manifest>" + manifest + "</manifest><spine>" +
			spine + "</spine></package>"});
	// With three chapters the members run 3, 2, 1 while the spine says ch1, ch2, ch3, so reading
	// in zip order gives the wrong sequence.
	for (size_t n = chapters.size(); n > 0; --n)
		members.push_back({"OEBPS/text/chapter " + std::to_string(n) + ".xhtml",
			"<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Chapter</title>"
			"</head><body><p>" +
				chapters[n - 1] + "</p></body></html>"});
	return zip_file(members);
}

}  // namespace searchd_test
