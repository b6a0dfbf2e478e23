// Man pages as text: roff requests and escapes taken out, the words of text
// lines and of the font and heading macros kept (man(7), and mdoc(7)'s
// .Nm and .Nd for the NAME line). Not a formatter: one pass over the lines,
// no macro of the page's own expanded, so a page costs no more than its size.
#include <algorithm>
#include <sstream>
#include <vector>

#include "charset.h"
#include "document_text.h"
#include "text/text_util.h"

namespace searchd {

namespace {

// Macros whose arguments are words the reader sees, joined with spaces,
// and those that alternate fonts between arguments, joined without.
const char *const SPACED_TEXT_MACROS[] = {"SH", "SS", "B", "I", "SM", "SB", "IP", "TP", "Nm", "Nd",
	"Sh", "Ss", "Dt"};
const char *const JOINED_TEXT_MACROS[] = {"BI", "BR", "IB", "IR", "RB", "RI"};
// Requests that open a block ended by a ".." line: macro definitions and
// ignored input.
const char *const BLOCK_REQUESTS[] = {"de", "de1", "am", "ig"};

struct special_character {
	std::string_view name;
	std::string_view text;
};

const special_character SPECIAL_CHARACTERS[] = {{"em", "\u2014"}, {"en", "\u2013"}, {"hy", "-"},
	{"bu", "\u2022"}, {"aq", "'"}, {"dq", "\""}, {"lq", "\u201c"}, {"rq", "\u201d"},
	{"oq", "\u2018"}, {"cq", "\u2019"}, {"co", "\u00a9"}, {"rg", "\u00ae"}, {"tm", "\u2122"},
	{"mi", "-"}, {"pl", "+"}, {"ti", "~"}, {"ha", "^"}, {"rs", "\\"}, {"lB", "["}, {"rB", "]"},
	{"R", "\u00ae"}, {"Tm", "\u2122"}};

template <size_t N>
bool is_one_of(std::string_view name, const char *const (&names)[N])
{
	return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

std::string_view special_text(std::string_view name)
{
	for (const special_character &special : SPECIAL_CHARACTERS)
		if (special.name == name)
			return special.text;
	return "";
}

// The name of an escape's argument at `at`: one character, "(xx" or "[name]";
// `at` moves past it.
std::string_view escape_name(std::string_view line, size_t &at)
{
	if (at >= line.size())
		return "";
	size_t start = at, length = 1;
	if (line[at] == '(') {
		start = at + 1;
		length = 2;
	} else if (line[at] == '[') {
		start = at + 1;
		size_t end = line.find(']', start);
		length = (end == std::string_view::npos ? line.size() : end) - start;
		at = std::min(line.size(), start + length + 1);
		return line.substr(start, length);
	}
	at = std::min(line.size(), start + length);
	return line.substr(start, std::min(length, line.size() - start));
}

// Skips a quoted argument ('...') at `at`, as \w, \h, \v and \N take.
void skip_quoted(std::string_view line, size_t &at)
{
	if (at >= line.size())
		return;
	char quote = line[at];
	size_t end = line.find(quote, at + 1);
	at = end == std::string_view::npos ? line.size() : end + 1;
}

// The words of one line with roff's escapes resolved or dropped.
std::string unescaped(std::string_view line)
{
	std::string out;
	for (size_t at = 0; at < line.size();) {
		char c = line[at++];
		if (c != '\\' || at >= line.size()) {
			out += c;
			continue;
		}
		char escape = line[at++];
		switch (escape) {
		case '"': return out;  // a comment to the end of the line
		case '-': out += '-'; break;
		case 'e':
		case '\\': out += '\\'; break;
		case ' ':
		case '~':
		case '0': out += ' '; break;
		case '(':
		case '[':
			--at;
			out += special_text(escape_name(line, at));
			break;
		case '*': out += special_text(escape_name(line, at)); break;
		case 'f':
		case 'n':
		case 'g':
		case 'F':
		case 'k':
		case 'm':
		case 'M':
		case 'Y': escape_name(line, at); break;
		case 's':
			while (at < line.size() && (line[at] == '+' || line[at] == '-'))
				++at;
			if (at < line.size() && (line[at] == '(' || line[at] == '['))
				escape_name(line, at);
			else
				while (at < line.size() && line[at] >= '0' && line[at] <= '9')
					++at;
			break;
		case 'w':
		case 'h':
		case 'v':
		case 'N':
		case 'o':
		case 'l':
		case 'L':
		case 'b':
		case 'x':
		case 'D':
		case 'X':
		case 'Z':
		case 'A':
		case 'B':
		case 'R': skip_quoted(line, at); break;
		default: break;  // \& \| \^ \c \% \: and the rest: nothing to see
		}
	}
	return out;
}

// A macro line's arguments, quotes taken off ("a b" is one).
std::vector<std::string> arguments(std::string_view rest)
{
	std::vector<std::string> args;
	size_t at = 0;
	while (at < rest.size()) {
		if (rest[at] == ' ' || rest[at] == '\t') {
			++at;
			continue;
		}
		std::string arg;
		if (rest[at] == '"') {
			size_t end = rest.find('"', at + 1);
			end = end == std::string_view::npos ? rest.size() : end;
			arg = rest.substr(at + 1, end - at - 1);
			at = end + 1;
		} else {
			size_t end = rest.find_first_of(" \t", at);
			end = end == std::string_view::npos ? rest.size() : end;
			arg = rest.substr(at, end - at);
			at = end;
		}
		args.push_back(std::move(arg));
	}
	return args;
}

struct man_reader {
	document_text result;
	std::string name_section;  // the words under NAME, for the title
	bool in_name = false;
	bool in_block = false;

	void add_words(const std::string &words)
	{
		if (words.empty())
			return;
		result.text += words;
		result.text += '\n';
		if (in_name) {
			name_section += words;
			name_section += ' ';
		}
	}

	void macro_line(std::string_view line)
	{
		size_t name_start = line.find_first_not_of(" \t", 1);
		if (name_start == std::string_view::npos)
			return;
		size_t name_end = line.find_first_of(" \t", name_start);
		std::string_view name = line.substr(name_start,
			(name_end == std::string_view::npos ? line.size() : name_end) - name_start);
		std::string_view rest =
			name_end == std::string_view::npos ? "" : line.substr(name_end);
		if (is_one_of(name, BLOCK_REQUESTS)) {
			in_block = true;
			return;
		}
		bool spaced = is_one_of(name, SPACED_TEXT_MACROS);
		if (!spaced && !is_one_of(name, JOINED_TEXT_MACROS))
			return;
		std::vector<std::string> args = arguments(unescaped(rest));
		std::string words;
		for (const std::string &arg : args) {
			if (spaced && !words.empty())
				words += ' ';
			words += arg;
		}
		if (name == "SH" || name == "Sh") {
			in_name = squeeze_spaces(words) == "NAME";
			result.text += words + '\n';
			return;
		}
		if (name == "Nd" && in_name)
			name_section += "- ";
		add_words(words);
	}

	void line(std::string_view line)
	{
		if (in_block) {
			in_block = line.substr(0, 2) != "..";
			return;
		}
		if (!line.empty() && (line[0] == '.' || line[0] == '\''))
			macro_line(line);
		else
			add_words(unescaped(line));
	}
};

}  // namespace

document_text man_document_text(std::string_view bytes)
{
	std::istringstream lines(text_to_utf8(bytes));
	man_reader reader;
	for (std::string line; std::getline(lines, line);)
		reader.line(line);
	reader.result.title = squeeze_spaces(reader.name_section);
	// An escape may take the first byte of a character and leave the rest.
	make_valid_utf8(reader.result.title);
	make_valid_utf8(reader.result.text);
	return std::move(reader.result);
}

}  // namespace searchd
