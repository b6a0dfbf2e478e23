// Searching: query parsing, ranking, snippets, title highlights and "more
// like this" through Xapian. A database that changed under us is reopened,
// a broken connection to a remote shard is rebuilt, each once per call.
#include "search_index.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <sys/stat.h>

#include "index_schema.h"
#include "text_util.h"

namespace searchd {

namespace {

const size_t SNIPPET_BYTES = 200;
// Text shown before the first match in a snippet, at most.
const size_t SNIPPET_LEAD_BYTES = 40;
const char SNIPPET_OMITTED[] = "...";
// The snippet is looked for in this much of the text at most, so a huge
// document costs no more than a page of text.
const size_t SNIPPET_SOURCE_BYTES = 16384;
const Xapian::termcount SIMILAR_TERMS = 40;
// A wildcard stands for at most this many of the most frequent terms it matches.
const Xapian::termcount WILDCARD_TERMS_MAX = 100;
const std::chrono::seconds CHANGE_CHECK_INTERVAL(1);
const unsigned QUERY_FLAGS = Xapian::QueryParser::FLAG_DEFAULT | Xapian::QueryParser::FLAG_WILDCARD;

bool is_prefix_char(char c)
{
	return c >= 'A' && c <= 'Z';
}

// Plain words and stems of a query's terms, with any field prefix removed.
// Tells whether a word of a text matches them, remembering the answer for
// each distinct word: the hits of one page share most of their words, and
// stemming is the dear part.
class query_words {
public:
	query_words(const Xapian::Query &query, const Xapian::Stem &stemmer) : stemmer_(stemmer)
	{
		for (auto term = query.get_terms_begin(); term != query.get_terms_end(); ++term) {
			std::string text = *term;
			bool stemmed = !text.empty() && text[0] == 'Z';
			size_t start = stemmed ? 1 : 0;
			while (start < text.size() && is_prefix_char(text[start]))
				++start;
			(stemmed ? stems_ : words_).insert(text.substr(start));
		}
	}

	bool matches(const std::string &word)
	{
		auto [at, added] = seen_.try_emplace(word, false);
		if (added) {
			std::string lower = Xapian::Unicode::tolower(word);
			at->second = words_.count(lower) > 0 || stems_.count(stemmer_(lower)) > 0;
		}
		return at->second;
	}

private:
	std::set<std::string> words_;
	std::set<std::string> stems_;
	const Xapian::Stem &stemmer_;
	std::unordered_map<std::string, bool> seen_;
};

struct word_range {
	size_t start, stop;
	bool matches;
};

// The words of `text` in order, as Xapian tells word characters; once a
// matching word is found, none that start more than `after_match` bytes
// past it.
std::vector<word_range> scan_words(std::string_view text, query_words &query,
	size_t after_match = std::string::npos)
{
	std::vector<word_range> ranges;
	size_t first_match = std::string::npos;
	const char *base = text.data();
	Xapian::Utf8Iterator it(text.data(), text.size()), end;
	while (it != end) {
		if (!Xapian::Unicode::is_wordchar(*it)) {
			++it;
			continue;
		}
		size_t start = it.raw() - base;
		if (first_match != std::string::npos && start - first_match > after_match)
			break;
		while (it != end && Xapian::Unicode::is_wordchar(*it))
			++it;
		size_t stop = it == end ? text.size() : static_cast<size_t>(it.raw() - base);
		bool matches = query.matches(std::string(text.substr(start, stop - start)));
		if (matches && first_match == std::string::npos)
			first_match = start;
		ranges.push_back({start, stop, matches});
	}
	return ranges;
}

std::vector<std::pair<size_t, size_t>> matching_words(const std::string &text, query_words &query)
{
	std::vector<std::pair<size_t, size_t>> ranges;
	for (const word_range &word : scan_words(text, query))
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
std::string snippet_markup(const std::string &text, query_words &query)
{
	std::vector<word_range> words =
		scan_words(utf8_prefix(text, SNIPPET_SOURCE_BYTES), query, SNIPPET_BYTES);
	size_t start = snippet_start(words);
	size_t stop = start + SNIPPET_BYTES >= text.size() ? text.size() : start;
	for (const word_range &word : words)
		if (word.start >= start && word.stop <= start + SNIPPET_BYTES)
			stop = std::max(stop, word.stop);
	if (stop == start)  // one word longer than a snippet
		stop = start +
			utf8_prefix(std::string_view(text).substr(start), SNIPPET_BYTES).size();
	std::string out = start > 0 ? SNIPPET_OMITTED : "";
	size_t at = start;
	for (const word_range &word : words) {
		if (word.start < start || word.stop > stop || !word.matches)
			continue;
		out += html_escape(std::string_view(text).substr(at, word.start - at)) + "<b>" +
			html_escape(
				std::string_view(text).substr(word.start, word.stop - word.start)) +
			"</b>";
		at = word.stop;
	}
	out += html_escape(std::string_view(text).substr(at, stop - at));
	return stop < text.size() ? out + SNIPPET_OMITTED : out;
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

// Device and inode of the file at `path`; zeros when there is none.
std::pair<unsigned long, unsigned long> file_identity(const std::string &path)
{
	struct stat info {};
	if (stat(path.c_str(), &info) != 0)
		return {0, 0};
	return {static_cast<unsigned long>(info.st_dev), static_cast<unsigned long>(info.st_ino)};
}

// URL, title and text: from the record in one read, or from the value
// slots of an index written before records.
document_fields fields_of(const Xapian::Document &doc)
{
	document_fields fields;
	std::string data = doc.get_data();
	if (parse_document_record(data, fields))
		return fields;
	return {doc.get_value(SLOT_URL), doc.get_value(SLOT_TITLE), std::move(data)};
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

}  // namespace

search_index::search_index(std::string path, double time_limit)
	: path_(std::move(path)), time_limit_(time_limit), stemmer_(STEM_LANGUAGE)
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
	if (must_open_ || file != opened_file_) {
		db_ = Xapian::Database(path_);
		opened_file_ = file;
		must_open_ = false;
	} else {
		db_.reopen();
	}
	last_check_ = now;
}

template <class Action>
auto search_index::with_database(Action action)
{
	for (int attempt = 0;; ++attempt) {
		try {
			refresh();
			return action();
		} catch (const Xapian::DatabaseModifiedError &) {
			must_open_ = true;
			if (attempt > 0)
				throw;
		} catch (const Xapian::NetworkError &) {
			must_open_ = true;
			if (attempt > 0)
				throw;
		}
	}
}

search_results search_index::run(Xapian::Enquire &enquire, const Xapian::Query &query,
	Xapian::doccount offset, Xapian::doccount count)
{
	enquire.set_query(query);
	enquire.set_weighting_scheme(Xapian::BM25Weight());
	enquire.set_sort_by_relevance_then_value(SLOT_TIE_KEY, false);
	if (time_limit_ > 0)
		enquire.set_time_limit(time_limit_);
	Xapian::MSet mset = enquire.get_mset(offset, count);
	query_words words(query, stemmer_);
	search_results results;
	results.offset = offset;
	results.estimated_total = mset.get_matches_estimated();
	for (auto item = mset.begin(); item != mset.end(); ++item) {
		document_fields fields = fields_of(item.get_document());
		search_hit hit;
		hit.id = *item;
		hit.url = std::move(fields.url);
		hit.title = std::move(fields.title);
		hit.title_matches = matching_words(hit.title, words);
		hit.snippet_markup = snippet_markup(fields.text, words);
		results.hits.push_back(std::move(hit));
	}
	return results;
}

search_results search_index::search(const std::string &words, Xapian::doccount offset,
	Xapian::doccount count)
{
	size_t count_of_words = word_count(words);
	if (count_of_words > QUERY_WORDS_MAX)
		throw query_error("the query holds " + std::to_string(count_of_words) +
			" words; at most " + std::to_string(QUERY_WORDS_MAX) + " are searched");
	return with_database([&] {
		Xapian::QueryParser parser;
		parser.set_max_expansion(WILDCARD_TERMS_MAX,
			Xapian::Query::WILDCARD_LIMIT_MOST_FREQUENT);
		parser.set_database(db_);
		parser.set_stemmer(stemmer_);
		parser.set_stemming_strategy(Xapian::QueryParser::STEM_SOME);
		parser.add_prefix("title", PREFIX_TITLE);
		Xapian::Query query;
		try {
			query = parser.parse_query(words, QUERY_FLAGS);
		} catch (const Xapian::QueryParserError &error) {
			throw query_error("cannot understand the query: " + error.get_msg());
		}
		Xapian::Enquire enquire(db_);
		return run(enquire, query, offset, count);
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
	Xapian::doccount count)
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
			count);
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

Xapian::doccount search_index::document_count()
{
	return with_database([&] { return db_.get_doccount(); });
}

}  // namespace searchd
