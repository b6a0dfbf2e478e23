// Charset detection and conversion to UTF-8 (uchardet, iconv).
#include "charset.h"

#include <algorithm>
#include <cerrno>
#include <iconv.h>
#include <memory>
#include <uchardet.h>

#include "text/text_util.h"

namespace searchd {

namespace {

// Taken when uchardet has no guess: it maps nearly every byte, so a
// stray non-UTF-8 file still reads as words.
const char FALLBACK_CHARSET[] = "WINDOWS-1252";
const size_t CONVERT_CHUNK = 4096;
// How much of a file without a byte-order mark is looked at for the NULs
// of UTF-16 or UTF-32.
const size_t UNMARKED_SCAN_BYTES = 4096;

struct byte_order_mark {
	std::string_view bytes;
	const char *charset;
};

// Longest first: the UTF-32LE mark begins with the UTF-16LE one.
const byte_order_mark BYTE_ORDER_MARKS[] = {
	{std::string_view("\xff\xfe\0\0", 4), "UTF-32LE"},
	{std::string_view("\0\0\xfe\xff", 4), "UTF-32BE"},
	{"\xef\xbb\xbf", "UTF-8"},
	{"\xff\xfe", "UTF-16LE"},
	{"\xfe\xff", "UTF-16BE"},
};

std::string detected_charset(std::string_view bytes)
{
	std::unique_ptr<uchardet, decltype(&uchardet_delete)> detector(uchardet_new(),
		uchardet_delete);
	if (!detector || uchardet_handle_data(detector.get(), bytes.data(), bytes.size()) != 0)
		return FALLBACK_CHARSET;
	uchardet_data_end(detector.get());
	std::string charset = uchardet_get_charset(detector.get());
	return charset.empty() || charset == "ASCII" ? FALLBACK_CHARSET : charset;
}

// The NULs at each position of a unit of `unit` bytes in `sample`.
void count_zeros(std::string_view sample, size_t unit, size_t *zeros)
{
	for (size_t i = 0; i < unit; ++i)
		zeros[i] = 0;
	for (size_t i = 0; i < sample.size(); ++i)
		zeros[i % unit] += sample[i] == '\0';
}

// UTF-32 or UTF-16 written without a byte-order mark, told by where its
// NULs fall: the high bytes of Latin, Greek or Cyrillic letters and of
// digits, spaces and punctuation in any script are zero, always at the
// same place in a unit, while text in any other charset holds no NULs.
// nullptr when the bytes are none of these.
const char *unmarked_unicode_charset(std::string_view bytes)
{
	std::string_view sample = bytes.substr(0, UNMARKED_SCAN_BYTES);
	if (sample.find('\0') == std::string_view::npos)
		return nullptr;
	size_t zeros[4];
	size_t units = sample.size() / 4;
	count_zeros(sample.substr(0, 4 * units), 4, zeros);
	// Every unit's top byte is zero and nearly every next one (no letter
	// needs more than 21 bits, most need 16).
	if (units > 0 && zeros[3] == units && 4 * zeros[2] >= 3 * units && zeros[0] < units)
		return "UTF-32LE";
	if (units > 0 && zeros[0] == units && 4 * zeros[1] >= 3 * units && zeros[3] < units)
		return "UTF-32BE";
	units = sample.size() / 2;
	count_zeros(sample.substr(0, 2 * units), 2, zeros);
	// Enough zero high bytes for the spaces between words, and few zero
	// low ones (U+0100, U+4E00 ...).
	if (16 * zeros[1] >= units && zeros[1] >= 2 && zeros[1] >= 4 * zeros[0])
		return "UTF-16LE";
	if (16 * zeros[0] >= units && zeros[0] >= 2 && zeros[0] >= 4 * zeros[1])
		return "UTF-16BE";
	return nullptr;
}

}  // namespace

std::mutex &converter_lock()
{
	static std::mutex lock;
	return lock;
}

bool convert_to_utf8(std::string_view bytes, const char *charset, std::string &out)
{
	std::unique_lock<std::mutex> opening(converter_lock());
	iconv_t converter = iconv_open("UTF-8", charset);
	opening.unlock();
	if (converter == reinterpret_cast<iconv_t>(-1))
		return false;
	out.clear();
	std::string_view name(charset);
	size_t unit = name.rfind("UTF-16", 0) == 0 ? 2 : name.rfind("UTF-32", 0) == 0 ? 4 : 1;
	char *in = const_cast<char *>(bytes.data());
	size_t in_left = bytes.size();
	char chunk[CONVERT_CHUNK];
	while (in_left > 0) {
		char *to = chunk;
		size_t to_left = sizeof chunk;
		size_t done = iconv(converter, &in, &in_left, &to, &to_left);
		out.append(chunk, to - chunk);
		if (done != static_cast<size_t>(-1) || errno == E2BIG)
			continue;
		// An invalid or cut-off sequence: one replacement per bad unit.
		size_t skip = std::min(unit, in_left);
		out += UTF8_REPLACEMENT_CHARACTER;
		in += skip;
		in_left -= skip;
	}
	std::unique_lock<std::mutex> closing(converter_lock());
	iconv_close(converter);
	closing.unlock();
	// iconv's UTF-8 takes lead bytes past U+10FFFF as they are.
	make_valid_utf8(out);
	return true;
}

std::string text_to_utf8(std::string_view bytes)
{
	for (const byte_order_mark &mark : BYTE_ORDER_MARKS) {
		if (bytes.substr(0, mark.bytes.size()) != mark.bytes)
			continue;
		std::string out;
		convert_to_utf8(bytes.substr(mark.bytes.size()), mark.charset, out);
		return out;
	}
	std::string out;
	if (const char *charset = unmarked_unicode_charset(bytes)) {
		convert_to_utf8(bytes, charset, out);
		return out;
	}
	if (is_valid_utf8(bytes))
		return std::string(bytes);
	if (!convert_to_utf8(bytes, detected_charset(bytes).c_str(), out))
		convert_to_utf8(bytes, FALLBACK_CHARSET, out);
	return out;
}

}  // namespace searchd
