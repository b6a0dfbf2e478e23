// Searching: query parsing, ranking, snippets, title highlights and "more
// like this" through Xapian. A database that changed under us is reopened,
// a broken connection to a remote shard is rebuilt, each once per call.
#include "search_index.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <numeric>
#include <set>
#include <sys/stat.h>

#include "index_check.h"
#include "index_schema.h"
#include "text/text_util.h"

namespace searchd {

namespace {

const size_t SNIPPET_BYTES = 200;
// Text shown before the first match in a snippet, at most.
const size_t SNIPPET_LEAD_BYTES = 40;
const char SNIPPET_OMITTED[] = "...";
// Room made at once for a snippet's markup: its text, a few tags and escapes.
const size_t SNIPPET_MARKUP_RESERVED = 2 * SNIPPET_BYTES;
// The snippet is looked for in this much of the text at most, so a huge
// document costs no more than a page of text.
const size_t SNIPPET_SOURCE_BYTES = 16384;
const Xapian::termcount SIMILAR_TERMS = 40;
// A wildcard stands for at most this many of the most frequent terms it matches.
const Xapian::termcount WILDCARD_TERMS_MAX = 100;
const std::chrono::seconds CHANGE_CHECK_INTERVAL(1);
// A big page is fetched from each shard over up to CHANNELS_MAX channels,
// one for each DOCUMENTS_PER_CHANNEL of its documents on the page.
const size_t DOCUMENTS_PER_CHANNEL = 50;
const size_t CHANNELS_MAX = 4;
// A page of at least this many hits is read with the helpers' help, in
// parts of this many: small enough that a helper starting late takes
// little, big enough that each part finds most of its index blocks in hand.
const size_t HELPED_HITS_MIN = 100;
const size_t HITS_PER_PART = 20;
// Candidates a search weighs between two looks at the clock.
const unsigned DEADLINE_CHECK_EVERY = 64;
const unsigned QUERY_FLAGS = Xapian::QueryParser::FLAG_DEFAULT | Xapian::QueryParser::FLAG_WILDCARD;

bool is_prefix_char(char c)
{
	return c >= 'A' && c <= 'Z';
}

// Plain words and stems of a query's terms, with any field prefix removed.
struct query_terms {
	std::set<std::string> words;
	std::set<std::string> stems;
};

query_terms terms_of(const Xapian::Query &query)
{
	query_terms terms;
	for (auto term = query.get_terms_begin(); term != query.get_terms_end(); ++term) {
		std::string text = *term;
		bool stemmed = !text.empty() && text[0] == 'Z';
		size_t start = stemmed ? 1 : 0;
		while (start < text.size() && is_prefix_char(text[start]))
			++start;
		(stemmed ? terms.stems : terms.words).insert(text.substr(start));
	}
	return terms;
}

// Tells whether a word of a text matches a query's terms, remembering the
// answer for each distinct word: the hits of one page share most of their
// words, and stemming is the dear part. The answers are kept in an open
// table of a power-of-two size, looked up without copying the word: a
// page of a thousand hits asks about some fifty thousand words. One per
// thread: the terms are only read, and the stemmer is its own.
class query_words {
public:
	explicit query_words(const query_terms &terms)
		: terms_(terms), stemmer_(STEM_LANGUAGE), slots_(MEMO_SLOTS_FIRST)
	{
	}

	bool matches(std::string_view word)
	{
		size_t hash = word_hash(word);
		slot *at = &slots_[hash & (slots_.size() - 1)];
		for (size_t probe = hash; at->used; at = &slots_[++probe & (slots_.size() - 1)])
			if (at->hash == hash && is_same_word(at->word, word))
				return at->matches;
		std::string copy(word);
		std::string lower = Xapian::Unicode::tolower(copy);
		bool matches =
			terms_.words.count(lower) > 0 || terms_.stems.count(stemmer_(lower)) > 0;
		*at = {std::move(copy), hash, true, matches};
		if (++used_ * 2 > slots_.size())
			grow();
		return matches;
	}

private:
	struct slot {
		std::string word;
		size_t hash = 0;
		bool used = false;
		bool matches = false;
	};
	static const size_t MEMO_SLOTS_FIRST = 256;

	// Byte by byte: words are short, shorter than a call to memcmp is worth.
	static bool is_same_word(const std::string &kept, std::string_view word)
	{
		if (kept.size() != word.size())
			return false;
		for (size_t i = 0; i < word.size(); ++i)
			if (kept[i] != word[i])
				return false;
		return true;
	}

	// FNV-1a: words are short, and this is cheaper than a general hash.
	static size_t word_hash(std::string_view word)
	{
		size_t hash = 14695981039346656037ull;
		for (char c : word)
			hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
		return hash;
	}

	void grow()
	{
		std::vector<slot> old(slots_.size() * 2);
		old.swap(slots_);
		for (slot &kept : old) {
			if (!kept.used)
				continue;
			size_t probe = kept.hash;
			while (slots_[probe & (slots_.size() - 1)].used)
				++probe;
			slots_[probe & (slots_.size() - 1)] = std::move(kept);
		}
	}

	const query_terms &terms_;
	Xapian::Stem stemmer_;
	std::vector<slot> slots_;
	size_t used_ = 0;
};

// Room made at once for the words of a passage: most hold fewer.
const size_t WORDS_RESERVED = 64;

struct word_range {
	size_t start, stop;
	bool matches;
};

// Whether the character at byte `at` of `text` is a word character as
// Xapian tells them, and where the next character starts. ASCII, most of
// any text, is told without decoding: its word characters are the letters,
// the digits and "_".
struct character {
	bool word;
	size_t next;
};

character decoded_character_at(std::string_view text, size_t at)
{
	Xapian::Utf8Iterator it;
	it.assign(text.data() + at, text.size() - at);
	bool word = Xapian::Unicode::is_wordchar(*it);
	++it;
	return {word, text.size() - it.left()};
}

inline character character_at(std::string_view text, size_t at)
{
	unsigned char c = static_cast<unsigned char>(text[at]);
	if (c < 0x80)
		return {(c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
				(c >= '0' && c <= '9') || c == '_',
			at + 1};
	return decoded_character_at(text, at);
}

// What a thread keeps over the hits it reads: its word memo, and room for
// the words of one text at a time.
struct hit_reader {
	explicit hit_reader(const query_terms &terms) : query(terms)
	{
		text_words.reserve(WORDS_RESERVED);
	}

	query_words query;
	std::vector<word_range> text_words;
};

// The words of `text` in order, in the reader's room, until the next call;
// once a matching word is found, none that start more than `after_match`
// bytes past it.
const std::vector<word_range> &scan_words(std::string_view text, hit_reader &reader,
	size_t after_match = std::string::npos)
{
	std::vector<word_range> &ranges = reader.text_words;
	query_words &query = reader.query;
	ranges.clear();
	size_t first_match = std::string::npos;
	for (size_t at = 0; at < text.size();) {
		character c = character_at(text, at);
		if (!c.word) {
			at = c.next;
			continue;
		}
		size_t start = at;
		if (first_match != std::string::npos && start - first_match > after_match)
			break;
		for (at = c.next; at < text.size() && (c = character_at(text, at)).word;)
			at = c.next;
		bool matches = query.matches(text.substr(start, at - start));
		if (matches && first_match == std::string::npos)
			first_match = start;
		ranges.push_back({start, at, matches});
	}
	return ranges;
}

std::vector<std::pair<size_t, size_t>> matching_words(const std::string &text, hit_reader &reader)
{
	std::vector<std::pair<size_t, size_t>> ranges;
	for (const word_range &word : scan_words(text, reader))
		if (word.matches)
			ranges.emplace_back(word.start, word.stop);
	return ranges;
}

// Where a snippet of the words starts: at the text's start, or at a word a
// little before the first match, so that match is seen with what leads to it.
size_t snippet_start(const std::vector<word_range> &words)
{
	auto first = std::find_if(words.begin(), words.end(),
		[](const word_range &word) { return word.matches; });
	if (first == words.end() || first->start <= SNIPPET_LEAD_BYTES)
		return 0;
	auto lead = std::find_if(words.begin(), first, [&](const word_range &word) {
		return word.start + SNIPPET_LEAD_BYTES >= first->start;
	});
	return lead->start;
}

// At most SNIPPET_BYTES of the text, from a little before its first
// matching word (else from its start) to the end of a word, escaped, the
// matching words in <b>, and "..." where text is left out.
std::string snippet_markup(const std::string &text, hit_reader &reader)
{
	const std::vector<word_range> &words =
		scan_words(utf8_prefix(text, SNIPPET_SOURCE_BYTES), reader, SNIPPET_BYTES);
	size_t start = snippet_start(words);
	size_t stop = start + SNIPPET_BYTES >= text.size() ? text.size() : start;
	for (const word_range &word : words)
		if (word.start >= start && word.stop <= start + SNIPPET_BYTES)
			stop = std::max(stop, word.stop);
	if (stop == start)  // one word longer than a snippet
		stop = start +
			utf8_prefix(std::string_view(text).substr(start), SNIPPET_BYTES).size();
	std::string_view source(text);
	std::string out;
	out.reserve(SNIPPET_MARKUP_RESERVED);
	if (start > 0)
		out += SNIPPET_OMITTED;
	size_t at = start;
	for (const word_range &word : words) {
		if (word.start < start || word.stop > stop || !word.matches)
			continue;
		append_html_escaped(out, source.substr(at, word.start - at));
		out += "<b>";
		append_html_escaped(out, source.substr(word.start, word.stop - word.start));
		out += "</b>";
		at = word.stop;
	}
	append_html_escaped(out, source.substr(at, stop - at));
	if (stop < text.size())
		out += SNIPPET_OMITTED;
	return out;
}

// Terms worth searching for in a "more like this" query: unprefixed words
// and stems, not the title copies or the URL identifiers.
struct content_terms : Xapian::ExpandDecider {
	bool operator()(const std::string &term) const override
	{
		if (term.empty())
			return false;
		if (term[0] == 'Z')
			return term.size() > 1 && !is_prefix_char(term[1]);
		return !is_prefix_char(term[0]);
	}
};

// Stops a search that runs past its time by throwing search_overran out
// of the match: Xapian's own time limit only ends the counting of extra
// matches, not the match itself. The matcher asks about every candidate;
// the clock is read for every DEADLINE_CHECK_EVERY of them.
class search_deadline : public Xapian::MatchDecider {
public:
	explicit search_deadline(double seconds)
		: seconds_(seconds),
		  deadline_(std::chrono::steady_clock::now() +
			  std::chrono::duration_cast<std::chrono::steady_clock::duration>(
				  std::chrono::duration<double>(seconds)))
	{
	}

	bool operator()(const Xapian::Document &) const override
	{
		if (++candidates_ % DEADLINE_CHECK_EVERY == 0 &&
			std::chrono::steady_clock::now() > deadline_) {
			char limit[32];
			std::snprintf(limit, sizeof limit, "%g", seconds_);
			throw search_overran(std::string("the search took longer than ") + limit +
				" s and was stopped; ask with fewer or rarer words");
		}
		return true;
	}

private:
	double seconds_;
	std::chrono::steady_clock::time_point deadline_;
	mutable unsigned candidates_ = 0;
};

// Device and inode of the file at `path`; zeros when there is none.
std::pair<unsigned long, unsigned long> file_identity(const std::string &path)
{
	struct stat info {};
	if (stat(path.c_str(), &info) != 0)
		return {0, 0};
	return {static_cast<unsigned long>(info.st_dev), static_cast<unsigned long>(info.st_ino)};
}

bool is_directory(const std::string &path)
{
	struct stat info {};
	return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string join_names(const std::vector<std::string> &names)
{
	std::string joined;
	for (const std::string &name : names)
		joined += (joined.empty() ? "" : ", ") + name;
	return joined;
}

size_t word_count(const std::string &text)
{
	size_t words = 0;
	bool in_word = false;
	for (Xapian::Utf8Iterator it(text), end; it != end; ++it) {
		bool word_char = Xapian::Unicode::is_wordchar(*it);
		words += word_char && !in_word ? 1 : 0;
		in_word = word_char;
	}
	return words;
}

// How the words of a search are read, with or without the database.
Xapian::QueryParser words_parser(const Xapian::Stem &stemmer)
{
	Xapian::QueryParser parser;
	parser.set_max_expansion(WILDCARD_TERMS_MAX, Xapian::Query::WILDCARD_LIMIT_MOST_FREQUENT);
	parser.set_stemmer(stemmer);
	parser.set_stemming_strategy(Xapian::QueryParser::STEM_SOME);
	parser.add_prefix("title", PREFIX_TITLE);
	parser.add_prefix("author", PREFIX_AUTHOR);
	return parser;
}

// The URL, title, title matches and snippet of the hit from its
// document's fields, and then what `finish` makes of them.
void read_hit(search_hit &hit, document_fields &&fields, hit_reader &reader,
	const hit_finish &finish)
{
	hit.url = std::move(fields.url);
	hit.title = std::move(fields.title);
	hit.title_matches = matching_words(hit.title, reader);
	hit.snippet_markup = snippet_markup(fields.text, reader);
	if (finish)
		finish(hit);
}

}  // namespace

struct title_marks::reader {
	explicit reader(const query_terms &terms) : terms(terms), words(this->terms) {}

	query_terms terms;
	hit_reader words;
};

title_marks::title_marks(const std::string &words)
{
	query_terms terms;
	try {
		terms = terms_of(
			words_parser(Xapian::Stem(STEM_LANGUAGE)).parse_query(words, QUERY_FLAGS));
	} catch (const Xapian::QueryParserError &) {
		// Words the index would refuse mark nothing; the upstream answered them.
	}
	reader_ = std::make_unique<reader>(terms);
}

title_marks::~title_marks() = default;

void title_marks::mark(search_hit &hit)
{
	hit.title_matches = matching_words(hit.title, reader_->words);
}

search_index::search_index(std::string path, double time_limit, index_helpers *helpers,
	shard_settings shards)
	: path_(std::move(path)), settings_(std::move(shards)),
	  own_marks_(settings_.marks ? nullptr
				     : std::make_unique<replica_marks>(settings_.retry_seconds)),
	  marks_(settings_.marks ? settings_.marks : own_marks_.get()), time_limit_(time_limit),
	  helpers_(helpers), stemmer_(STEM_LANGUAGE)
{
}

// Opens the index when it must, else at most once a second looks whether
// it changed: a rebuilt index is a new folder, which only a fresh open
// sees whole; one updated in place needs only a reopen.
void search_index::refresh()
{
	auto now = std::chrono::steady_clock::now();
	if (!must_open_ && now - last_check_ < CHANGE_CHECK_INTERVAL)
		return;
	std::pair<unsigned long, unsigned long> file = file_identity(path_);
	if (missing_copy_due())
		must_open_ = true;
	if (must_open_ || file != opened_file_) {
		local_ = is_directory(path_);
		if (local_)
			db_ = Xapian::Database(path_);
		else
			open_shards();
		opened_file_ = file;
		must_open_ = false;
	} else {
		db_.reopen();
		for (auto &channels : channels_)
			for (std::unique_ptr<shard_documents> &channel : channels)
				channel->ask_reopen();
		for (auto &channels : channels_)
			for (std::unique_ptr<shard_documents> &channel : channels)
				channel->reopened();
	}
	last_check_ = now;
	refuse_damage(file);
}

// Xapian reads a damaged block past its end (an expansion of a bit-flipped
// termlist overruns the heap), so no search reaches a local index before
// its revision has been read through whole once.
void search_index::refuse_damage(std::pair<unsigned long, unsigned long> file)
{
	if (!local_)
		return;
	std::string version = std::to_string(file.first) + ":" + std::to_string(file.second) + ":" +
		std::to_string(db_.get_revision());
	std::string damage = index_damage_once(path_, version);
	if (damage.empty())
		return;
	must_open_ = true;
	throw Xapian::DatabaseCorruptError("the index is damaged (" + damage +
		"); rebuild it with: sorvexfs-searchd index --rebuild --index " + path_);
}

// Every shard of the stub joined into one database, each through the
// first of its copies that opens, with a document channel where its server
// speaks the channel's protocol, connecting in turn with the other
// searchers. A shard no copy of which opens is an empty index in its place,
// when the answer may go without it: the other shards' documents keep
// their numbers.
void search_index::open_shards()
{
	shards_ = read_shard_stub(path_);
	channels_.clear();
	in_use_.assign(shards_.size(), NO_REPLICA);
	Xapian::Database joined;
	for (size_t part = 0; part < shards_.size(); ++part) {
		const std::vector<shard_endpoint> &replicas = shards_[part].replicas;
		Xapian::Database copy;
		std::vector<std::unique_ptr<shard_documents>> channels;
		std::string why = "every copy failed in the last " +
			std::to_string(static_cast<unsigned>(settings_.retry_seconds)) + " s";
		for (size_t k = 0; k < replicas.size() && in_use_[part] == NO_REPLICA; ++k) {
			size_t replica = (settings_.first_replica + k) % replicas.size();
			const shard_endpoint &endpoint = replicas[replica];
			std::unique_lock<std::mutex> turn =
				marks_->hold_connecting(endpoint.name());
			if (marks_->is_down(endpoint.name()))
				continue;
			try {
				copy = open_endpoint(endpoint, settings_.timeout);
				std::unique_ptr<shard_documents> channel;
				if (endpoint.how != shard_endpoint::transport::local)
					channel =
						shard_documents::open(endpoint, settings_.timeout);
				if (channel)
					channels.push_back(std::move(channel));
				in_use_[part] = replica;
			} catch (const Xapian::NetworkError &error) {
				why = error.get_description();
				copy_failed(part, replica, why);
			} catch (const Xapian::DatabaseOpeningError &error) {
				why = error.get_description();
				copy_failed(part, replica, why);
			}
		}
		if (in_use_[part] == NO_REPLICA) {
			if (!settings_.partial)
				throw shard_unavailable(
					shard_label(part) + " cannot be reached: " + why);
			copy = Xapian::WritableDatabase(std::string(), Xapian::DB_BACKEND_INMEMORY);
		}
		joined.add_database(copy);
		channels_.push_back(std::move(channels));
	}
	db_ = joined;
}

// "shard 2 of 4 (HOST:PORT, HOST:PORT)", counted from 1 in the stub's order.
std::string search_index::shard_label(size_t part) const
{
	std::string names;
	for (const shard_endpoint &endpoint : shards_[part].replicas)
		names += (names.empty() ? "" : ", ") + endpoint.name();
	return "shard " + std::to_string(part + 1) + " of " + std::to_string(shards_.size()) +
		" (" + names + ")";
}

void search_index::copy_failed(size_t part, size_t replica, const std::string &why)
{
	const std::string &name = shards_[part].replicas[replica].name();
	marks_->mark_down(name);
	if (settings_.warn)
		settings_.warn(shard_label(part) + ": " + name + " failed, passed over for " +
			std::to_string(static_cast<unsigned>(settings_.retry_seconds)) +
			" s: " + why);
}

// A copy in use failed. One that timed out is marked down at once; one
// whose connection broke is opened anew once first, since a shard server
// ends connections idle for long, and marked down if it breaks again.
// False when the error names no copy in use.
bool search_index::note_failure(const Xapian::NetworkError &error)
{
	for (size_t part = 0; part < in_use_.size(); ++part) {
		if (in_use_[part] == NO_REPLICA)
			continue;
		const shard_endpoint &endpoint = shards_[part].replicas[in_use_[part]];
		if (endpoint.error_context() != error.get_context())
			continue;
		bool timed_out = std::string(error.get_type()) == "NetworkTimeoutError";
		if (timed_out || last_broken_ == endpoint.name())
			copy_failed(part, in_use_[part], error.get_description());
		last_broken_ = timed_out ? "" : endpoint.name();
		return true;
	}
	return false;
}

size_t search_index::copies_count() const
{
	size_t copies = 0;
	for (const shard &part : shards_)
		copies += part.replicas.size();
	return copies;
}

// Whether a shard left out of the answers has a copy whose wait is over.
bool search_index::missing_copy_due()
{
	for (size_t part = 0; part < in_use_.size(); ++part)
		if (in_use_[part] == NO_REPLICA)
			for (const shard_endpoint &endpoint : shards_[part].replicas)
				if (!marks_->is_down(endpoint.name()))
					return true;
	return false;
}

// Opens more channels to the shard's copy in use, up to one for each
// DOCUMENTS_PER_CHANNEL of `documents`, at most CHANNELS_MAX.
void search_index::open_channels_for(size_t part, size_t documents)
{
	std::vector<std::unique_ptr<shard_documents>> &channels = channels_[part];
	size_t wanted = std::min(CHANNELS_MAX,
		(documents + DOCUMENTS_PER_CHANNEL - 1) / DOCUMENTS_PER_CHANNEL);
	const shard_endpoint &endpoint = shards_[part].replicas[in_use_[part]];
	if (channels.size() >= wanted)
		return;
	std::unique_lock<std::mutex> turn = marks_->hold_connecting(endpoint.name());
	while (channels.size() < wanted) {
		std::unique_ptr<shard_documents> more =
			shard_documents::open(endpoint, settings_.timeout);
		if (!more)
			return;
		channels.push_back(std::move(more));
	}
}

// The fields of each hit's document, in the order of the page. Every
// shard with channels is asked for all of its documents of the page,
// spread over its channels, before any answer is read, so the page costs
// one round trip to the shards, side by side, not one a hit; the others
// are read one by one.
std::vector<document_fields> search_index::fetch_page(const Xapian::MSet &mset)
{
	size_t count = shards_.size();
	std::vector<std::vector<Xapian::docid>> ids(count);
	std::vector<std::vector<Xapian::doccount>> ranks(count);
	for (Xapian::doccount rank = 0; rank < mset.size(); ++rank) {
		Xapian::docid id = *mset[rank];
		ids[(id - 1) % count].push_back((id - 1) / count + 1);
		ranks[(id - 1) % count].push_back(rank);
	}
	// Channel c of a shard with k asks for its documents c, c + k, ...
	for (size_t part = 0; part < count; ++part) {
		if (channels_[part].empty() || ids[part].empty())
			continue;
		open_channels_for(part, ids[part].size());
		size_t k = channels_[part].size();
		for (size_t c = 0; c < k; ++c) {
			std::vector<Xapian::docid> share;
			for (size_t i = c; i < ids[part].size(); i += k)
				share.push_back(ids[part][i]);
			channels_[part][c]->ask(share);
		}
	}
	std::vector<document_fields> fields(mset.size());
	for (size_t part = 0; part < count; ++part) {
		if (ids[part].empty())
			continue;
		size_t k = channels_[part].size();
		std::vector<std::string> data(ids[part].size());
		for (size_t c = 0; c < k; ++c) {
			std::vector<std::string> answers;
			try {
				answers = channels_[part][c]->answers();
			} catch (const Xapian::DocNotFoundError &error) {
				// A channel opened for this page sees the shard as it is
				// now, the ranking as it was: the page is read again from
				// the shards opened anew, which also drops the channels
				// whose answers are left unread.
				throw Xapian::DatabaseModifiedError(
					"a shard changed while its page was read",
					error.get_context());
			}
			for (size_t j = 0; j < answers.size(); ++j)
				data[c + j * k] = std::move(answers[j]);
		}
		for (size_t i = 0; i < ranks[part].size(); ++i) {
			Xapian::doccount rank = ranks[part][i];
			// An index written before records keeps URL and title in values.
			if (k == 0 || !parse_document_record(data[i], fields[rank]))
				fields[rank] = fields_of(db_.get_document(*mset[rank]));
		}
	}
	return fields;
}

template <class Action>
auto search_index::with_database(Action action)
{
	for (size_t attempt = 0;; ++attempt) {
		try {
			refresh();
			auto result = action();
			last_broken_.clear();
			return result;
		} catch (const Xapian::DatabaseModifiedError &) {
			must_open_ = true;
			if (attempt > 0)
				throw;
		} catch (const Xapian::NetworkError &error) {
			// A failed copy of a shard is passed over on the next try,
			// as long as the shards have copies to try.
			must_open_ = true;
			bool failover = note_failure(error);
			if (attempt >= (failover ? 2 * copies_count() : size_t(1)))
				throw;
		}
	}
}

search_results search_index::run(Xapian::Enquire &enquire, const Xapian::Query &query,
	Xapian::doccount offset, Xapian::doccount count, const hit_finish &finish)
{
	enquire.set_query(query);
	enquire.set_weighting_scheme(Xapian::BM25Weight());
	enquire.set_sort_by_relevance_then_value(SLOT_TIE_KEY, false);
	// Remote shards take no match decider.
	std::optional<search_deadline> deadline;
	if (time_limit_ > 0 && local_)
		deadline.emplace(time_limit_);
	Xapian::MSet mset =
		enquire.get_mset(offset, count, nullptr, deadline ? &*deadline : nullptr);
	query_terms terms = terms_of(query);
	search_results results;
	for (size_t part = 0; part < in_use_.size(); ++part)
		if (in_use_[part] == NO_REPLICA)
			results.missing_shards.push_back(shard_label(part));
	if (!results.missing_shards.empty() && settings_.warn)
		settings_.warn("answered without " + join_names(results.missing_shards) +
			": no copy answers");
	results.offset = offset;
	results.estimated_total = mset.get_matches_estimated();
	results.hits.resize(mset.size());
	for (Xapian::doccount rank = 0; rank < mset.size(); ++rank)
		results.hits[rank].id = *mset[rank];
	// From an index folder, documents are read in the order of their
	// numbers, which lie in that order in the index: each read then mostly
	// finds its block in hand. From shards they are fetched first. A big
	// page is then read in parts of consecutive hits, spread over the
	// helpers: from a folder they open too, or from the documents fetched.
	// Each thread keeps its reader over the parts it takes.
	std::vector<search_hit *> in_order;
	for (search_hit &hit : results.hits)
		in_order.push_back(&hit);
	std::vector<document_fields> fetched;
	if (local_) {
		std::sort(in_order.begin(), in_order.end(),
			[](const search_hit *a, const search_hit *b) { return a->id < b->id; });
	} else {
		fetched = fetch_page(mset);
	}
	bool helped = helpers_ != nullptr && mset.size() >= HELPED_HITS_MIN;
	unsigned parts = helped ? (mset.size() + HITS_PER_PART - 1) / HITS_PER_PART : 1;
	size_t part_size = helped ? HITS_PER_PART : mset.size();
	std::vector<std::optional<hit_reader>> readers(helped ? helpers_->count() + 1 : 1);
	auto read_part = [&](Xapian::Database &db, unsigned part, unsigned worker) {
		hit_reader &reader =
			readers[worker] ? *readers[worker] : readers[worker].emplace(terms);
		size_t stop = std::min(in_order.size(), (part + 1) * part_size);
		for (size_t i = part * part_size; i < stop; ++i) {
			search_hit &hit = *in_order[i];
			read_hit(hit,
				local_ ? fields_of(db.get_document(hit.id)) : std::move(fetched[i]),
				reader, finish);
		}
	};
	if (!helped) {
		read_part(db_, 0, 0);
		return results;
	}
	std::vector<bool> done = helpers_->share(db_, parts, read_part, local_);
	for (unsigned part = 1; part < parts; ++part)
		if (!done[part])
			read_part(db_, part, 0);
	return results;
}

search_results search_index::search(const std::string &words, Xapian::doccount offset,
	Xapian::doccount count, const hit_finish &finish)
{
	size_t count_of_words = word_count(words);
	if (count_of_words > QUERY_WORDS_MAX)
		throw query_error("the query holds " + std::to_string(count_of_words) +
			" words; at most " + std::to_string(QUERY_WORDS_MAX) + " are searched");
	return with_database([&] {
		Xapian::QueryParser parser = words_parser(stemmer_);
		parser.set_database(db_);
		Xapian::Query query;
		try {
			query = parser.parse_query(words, QUERY_FLAGS);
		} catch (const Xapian::QueryParserError &error) {
			throw query_error("cannot understand the query: " + error.get_msg());
		}
		Xapian::Enquire enquire(db_);
		return run(enquire, query, offset, count, finish);
	});
}

std::optional<Xapian::Document> search_index::document(Xapian::docid id)
{
	if (id == 0)
		return std::nullopt;
	try {
		return db_.get_document(id);
	} catch (const Xapian::DocNotFoundError &) {
		return std::nullopt;
	}
}

std::optional<search_results> search_index::similar(Xapian::docid id, Xapian::doccount offset,
	Xapian::doccount count, const hit_finish &finish)
{
	return with_database([&]() -> std::optional<search_results> {
		std::optional<Xapian::Document> source_doc = document(id);
		if (!source_doc)
			return std::nullopt;
		Xapian::RSet relevant;
		relevant.add_document(id);
		Xapian::Enquire enquire(db_);
		content_terms decider;
		Xapian::ESet terms = enquire.get_eset(SIMILAR_TERMS, relevant, &decider);
		// Remote shards take no match decider: the source is left out by its term.
		Xapian::Query like(Xapian::Query::OP_OR, terms.begin(), terms.end());
		Xapian::Query source(unique_url_term(fields_of(*source_doc).url));
		return run(enquire, Xapian::Query(Xapian::Query::OP_AND_NOT, like, source), offset,
			count, finish);
	});
}

std::optional<stored_page> search_index::stored(Xapian::docid id)
{
	return with_database([&]() -> std::optional<stored_page> {
		std::optional<Xapian::Document> doc = document(id);
		if (!doc)
			return std::nullopt;
		document_fields fields = fields_of(*doc);
		return stored_page{id, std::move(fields.url), std::move(fields.title),
			std::move(fields.text)};
	});
}

std::vector<std::string> search_index::completions(const std::string &prefix, size_t count)
{
	return with_database([&] {
		// The most frequent of the first terms past the prefix: plain
		// words only, as prefixed terms begin with a capital letter.
		std::vector<std::pair<Xapian::doccount, std::string>> found;
		size_t looked = 0;
		for (auto term = db_.allterms_begin(prefix);
			term != db_.allterms_end(prefix) && looked < COMPLETION_TERMS_READ_MAX;
			++term, ++looked) {
			std::string word = *term;
			if (!word.empty() && !(word[0] >= 'A' && word[0] <= 'Z'))
				found.emplace_back(term.get_termfreq(), word);
		}
		std::stable_sort(found.begin(), found.end(),
			[](const auto &a, const auto &b) { return a.first > b.first; });
		std::vector<std::string> words;
		for (size_t i = 0; i < found.size() && i < count; ++i)
			words.push_back(found[i].second);
		return words;
	});
}

Xapian::doccount search_index::document_count()
{
	return with_database([&] { return db_.get_doccount(); });
}

std::string search_index::revision()
{
	// Without opening a stub: its shards' failures are for the search to meet.
	if (!is_directory(path_))
		return "";
	try {
		return with_database([&] {
			return local_ ? db_.get_uuid() + ":" + std::to_string(db_.get_revision())
				      : std::string();
		});
	} catch (const Xapian::Error &) {
		return "";
	}
}

}  // namespace searchd
