// Plain predicate decoding: backslash escapes, bracketed two-case pairs and the
// fixed prefix and suffix around the words.
#include "plain_query.h"

namespace {

const std::string prefix = "((name==\"*";
const std::string suffix = "\")&&(BEOS:TYPE==\"application/x-vnd.Be-bookmark\"))";

bool lower(char c)
{
	return c >= 'a' && c <= 'z';
}

}  // namespace

// The stop is an index into the raw text, not the decoded one: a\"b" with a quote as delimiter
// gives a"b and stop 4. A lone backslash at the end is dropped.
plain_unescaped plain_unescape(const std::string &text, char delimiter)
{
	plain_unescaped out{"", text.size()};
	bool escaped = false;
	for (size_t at = 0; at < text.size(); at++) {
		char c = text[at];
		if (escaped) {
			out.text += c;
			escaped = false;
		} else if (c == '\\') {
			escaped = true;
		} else if (c == delimiter) {
			out.stop = at;
			break;
		} else {
			out.text += c;
		}
	}
	return out;
}

std::string plain_strip_bracketed_pairs(std::string text)
{
	for (size_t at = 0; at + 3 < text.size(); at++) {
		char a = text[at + 1], b = text[at + 2];
		// Lower and upper case of an ASCII letter lie 32 apart, so [Aa] and [aA] both become a,
		// while [aa] stays.
		bool pair = (lower(a) && b == a - 32) || (lower(b) && a == b - 32);
		if (text[at] == '[' && text[at + 3] == ']' && pair)
			text.replace(at, 4, 1, lower(a) ? a : b);
	}
	return text;
}

bool plain_predicate_words(const std::string &predicate, std::string *words)
{
	if (predicate.compare(0, prefix.size(), prefix) != 0)
		return false;
	plain_unescaped decoded = plain_unescape(predicate.substr(prefix.size()), '"');
	// Without a closing quote the stop is the end of the text, and the empty rest fails against
	// the suffix.
	if (decoded.text.empty() || predicate.substr(prefix.size() + decoded.stop) != suffix)
		return false;
	std::string w = decoded.text;
	if (w[0] == '*')
		w.erase(0, 1);
	// A lone star is already gone here, and back() needs a non-empty string.
	if (!w.empty() && w.back() == '*')
		w.pop_back();
	w = plain_strip_bracketed_pairs(w);
	if (w.empty())
		return false;
	*words = w;
	return true;
}
