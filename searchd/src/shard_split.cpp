// Shard choices, the hash of URLs, the filter, and reading an index back.
#include "shard_split.h"

#include <sys/stat.h>
#include <xapian.h>

#include "index_schema.h"

namespace searchd {

namespace {

const unsigned SHARDS_MAX = 1024;
// Files a Xapian index folder holds, one for each backend.
const char *const INDEX_MARKERS[] = {"iamglass", "iamchert"};

bool whole_number(const std::string &text, unsigned &value)
{
	if (text.empty() || text.size() > 4 ||
		text.find_first_not_of("0123456789") != std::string::npos)
		return false;
	value = static_cast<unsigned>(std::stoul(text));
	return true;
}

}  // namespace

bool parse_shard_choice(const std::string &text, shard_choice &choice)
{
	size_t slash = text.find('/');
	shard_choice parsed;
	if (slash == std::string::npos || !whole_number(text.substr(0, slash), parsed.index) ||
		!whole_number(text.substr(slash + 1), parsed.count))
		return false;
	if (parsed.index < 1 || parsed.index > parsed.count || parsed.count > SHARDS_MAX)
		return false;
	choice = parsed;
	return true;
}

unsigned shard_of_url(const std::string &url, unsigned count)
{
	uint64_t hash = 14695981039346656037ull;
	for (char c : url)
		hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
	return static_cast<unsigned>(hash % count) + 1;
}

bool shard_filter::keeps(const std::string &url) const
{
	return choice_.count == 0 || shard_of_url(url, choice_.count) == choice_.index;
}

void shard_filter::add(corpus_doc &&doc)
{
	if (keeps(doc.url))
		target_.add(std::move(doc));
}

// The URL is known only once the document is read: read here, in turn.
void shard_filter::add_read(const std::string &where, size_t bytes, document_reader read)
{
	(void)bytes;
	corpus_doc doc;
	std::string reason;
	if (!read(doc, reason))
		target_.skip(where, reason);
	else if (keeps(doc.url))
		target_.add(std::move(doc));
}

void shard_filter::skip(const std::string &where, const std::string &reason)
{
	target_.skip(where, reason);
}

// A document of another shard is "unchanged": nothing of it is read.
bool shard_filter::unchanged(const std::string &url, const std::string &stamp)
{
	return !keeps(url) || target_.unchanged(url, stamp);
}

void read_index_documents(const std::string &path, corpus_sink &sink)
{
	Xapian::Database db;
	try {
		db = Xapian::Database(path);
	} catch (const Xapian::Error &error) {
		throw corpus_error(path + ": " + error.get_description());
	}
	sink.expect(db.get_doccount());
	for (auto id = db.postlist_begin(""); id != db.postlist_end(""); ++id) {
		document_fields fields = fields_of(db.get_document(*id));
		sink.add({std::move(fields.url), std::move(fields.title), std::move(fields.text),
			""});
	}
}

bool is_index_folder(const std::string &path)
{
	for (const char *marker : INDEX_MARKERS) {
		struct stat info {};
		if (stat((path + "/" + marker).c_str(), &info) == 0)
			return true;
	}
	return false;
}

}  // namespace searchd
