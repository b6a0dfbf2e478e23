// Predicate decoding written the plain way on std::string, for the query fuzz
// targets to hold the volume's decoding against.
#pragma once

#include <string>

struct plain_unescaped {
	std::string text;
	size_t stop;  // where the walk stopped: the delimiter or the end
};

plain_unescaped plain_unescape(const std::string &text, char delimiter);
std::string plain_strip_bracketed_pairs(std::string text);
// The words of the one predicate the volume serves; false when it is not that
// predicate or the words are empty once the stars are cut.
bool plain_predicate_words(const std::string &predicate, std::string *words);
