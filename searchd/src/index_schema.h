// How documents are laid out in the Xapian index, shared by the writer and
// the searcher: value slots, metadata keys, term prefixes, the stemming
// language, and the document data: URL, title and stored text in one
// record, so a hit costs one read. The URL is also kept in a value slot
// (an update reads them all from there); indexes written before the record
// was introduced hold URL and title in value slots alone.
#pragma once

#include <cstdint>
#include <string>
#include <xapian.h>

namespace searchd {

const Xapian::valueno SLOT_URL = 0;
const Xapian::valueno SLOT_TITLE = 1;  // read from indexes written before the record
// Breaks ties between equal weights by the URL's hash, which is the same
// whether the document sits in one index or in one of several shards; the
// document number, Xapian's own tie-break, differs between the two.
const Xapian::valueno SLOT_TIE_KEY = 2;
// The source file's modification and change times and size, for documents read from files.
const Xapian::valueno SLOT_STAMP = 3;

// What the index was built from, and that source's stamp when it has one.
const char METADATA_SOURCE[] = "sorvexfs.source";
const char METADATA_SOURCE_STAMP[] = "sorvexfs.source-stamp";

const char PREFIX_TITLE[] = "S";  // "title:" in queries
const char PREFIX_UNIQUE_URL[] = "Q";  // one document per URL
const char PREFIX_AUTHOR[] = "A";  // "author:" in queries
const char STEM_LANGUAGE[] = "english";

// Terms hold at most 245 bytes; a longer URL is identified by a hash.
const size_t URL_TERM_MAX = 200;

inline uint64_t url_hash(const std::string &url)
{
	uint64_t hash = 14695981039346656037ull;  // FNV-1a
	for (unsigned char c : url)
		hash = (hash ^ c) * 1099511628211ull;
	return hash;
}

inline std::string unique_url_term(const std::string &url)
{
	if (url.size() <= URL_TERM_MAX)
		return PREFIX_UNIQUE_URL + url;
	return PREFIX_UNIQUE_URL + url.substr(0, URL_TERM_MAX - 17) + "#" +
		std::to_string(url_hash(url));
}

// The hash big-endian, so that values sort as the numbers do.
inline std::string tie_key(const std::string &url)
{
	uint64_t hash = url_hash(url);
	std::string key(8, '\0');
	for (int i = 7; i >= 0; --i, hash >>= 8)
		key[i] = static_cast<char>(hash & 0xff);
	return key;
}

struct document_fields {
	std::string url;
	std::string title;
	std::string text;
};

// The record starts with a byte no text starts with, then the lengths of
// the URL and the title in decimal, each ended by ":".
const char RECORD_MARK = '\x01';

inline std::string document_record(const std::string &url, const std::string &title,
	const std::string &text)
{
	return RECORD_MARK + std::to_string(url.size()) + ":" + std::to_string(title.size()) + ":" +
		url + title + text;
}

// Reads a length and its ":" at `at`; false when there is none.
inline bool read_record_length(const std::string &data, size_t &at, size_t &length)
{
	size_t start = at;
	length = 0;
	while (at < data.size() && data[at] >= '0' && data[at] <= '9' && at - start < 10)
		length = length * 10 + static_cast<size_t>(data[at++] - '0');
	return at > start && at < data.size() && data[at++] == ':';
}

// False, and `data` kept, when it is not a record (an index written before
// records); else the fields, the text taken from `data`.
inline bool parse_document_record(std::string &data, document_fields &fields)
{
	size_t at = 1, url_length = 0, title_length = 0;
	if (data.empty() || data[0] != RECORD_MARK || !read_record_length(data, at, url_length) ||
		!read_record_length(data, at, title_length) ||
		url_length + title_length > data.size() - at)
		return false;
	fields.url = data.substr(at, url_length);
	fields.title = data.substr(at + url_length, title_length);
	data.erase(0, at + url_length + title_length);
	fields.text = std::move(data);
	return true;
}

// URL, title and text: from the record in one read, or from the value
// slots of an index written before records.
inline document_fields fields_of(const Xapian::Document &doc)
{
	document_fields fields;
	std::string data = doc.get_data();
	if (parse_document_record(data, fields))
		return fields;
	return {doc.get_value(SLOT_URL), doc.get_value(SLOT_TITLE), std::move(data)};
}

// Title words count this many times a body word, so a hit in the title
// ranks above the same hit in the text.
const Xapian::termcount TITLE_WEIGHT = 3;

}  // namespace searchd
