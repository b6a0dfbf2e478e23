// Indexing one shard of a corpus: "--shard I/N" keeps the documents whose
// URL falls to shard I of N, by a hash of the URL (FNV-1a, 64 bits, taken
// modulo N), so each document lands in one shard whatever the source and
// its order; and an existing index read back as a source, to split it.
#pragma once

#include <string>

#include "corpus.h"

namespace searchd {

struct shard_choice {
	unsigned index = 0;  // counted from 1
	unsigned count = 0;  // 0: no sharding, every document kept
};

// "I/N" with 1 <= I <= N <= 1024; false for anything else.
bool parse_shard_choice(const std::string &text, shard_choice &choice);

// The shard, counted from 1, that `url` falls to among `count`.
unsigned shard_of_url(const std::string &url, unsigned count);

// Hands on to `target` only the documents of one shard; the others are
// passed over without a word, and never read where the reader can tell
// their URL first.
class shard_filter : public corpus_sink {
public:
	shard_filter(corpus_sink &target, shard_choice choice) : target_(target), choice_(choice) {}
	void add(corpus_doc &&doc) override;
	void add_read(const std::string &where, size_t bytes, document_reader read) override;
	void skip(const std::string &where, const std::string &reason) override;
	bool unchanged(const std::string &url, const std::string &stamp) override;
	bool unchanged_members(const std::string &prefix, const std::string &stamp) override
	{
		return target_.unchanged_members(prefix, stamp);
	}
	void expect(size_t count) override { target_.expect(count); }

private:
	bool keeps(const std::string &url) const;

	corpus_sink &target_;
	shard_choice choice_;
};

// Every document of the index folder at `path`, with its URL, title and
// stored text, in the order of their numbers; throws corpus_error when it
// cannot be opened.
void read_index_documents(const std::string &path, corpus_sink &sink);

// Whether `path` is a folder holding a Xapian index.
bool is_index_folder(const std::string &path);

}  // namespace searchd
