// The two text transforms of the search client: form-encoding of query words and
// decoding of character references in titles, each from a table of cases, the
// decoding also against its plain reading on random texts, plus null input and
// allocation failure on the kernel heap.
#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>

#include "emul/heap.h"
#include "emul/testing/heap.h"
#include "host/kernel.h"
#include "search/string_utils.h"
#include "helpers/plain_scan.h"

namespace {

struct transform_case {
	const char *name;
	std::string input;
	std::string expected;
};

void PrintTo(const transform_case &c, std::ostream *out)
{
	*out << c.name;
}

std::string case_name(const ::testing::TestParamInfo<transform_case> &info)
{
	return info.param.name;
}

// The transform's result as a std::string; the heap string is given back.
std::string take(char *result)
{
	EXPECT_NE(result, nullptr);
	if (result == nullptr)
		return "<null>";
	std::string text(result);
	kfree(result);
	return text;
}

class urlify_test : public ::testing::TestWithParam<transform_case> {};
class unentitify_test : public ::testing::TestWithParam<transform_case> {};

TEST_P(urlify_test, encodes)
{
	EXPECT_EQ(take(urlify_string(GetParam().input.c_str())), GetParam().expected);
}

TEST_P(unentitify_test, decodes)
{
	EXPECT_EQ(take(unentitify_string(GetParam().input.c_str())), GetParam().expected);
}

const transform_case urlify_cases[] = {
	{"empty", "", ""},
	{"space_becomes_plus", "a b", "a+b"},
	{"ampersand", "fish & chips", "fish+%26+chips"},
	{"plus_and_equals", "1+1=2", "1%2B1%3D2"},
	{"marks_stay", "~user's (1).txt", "~user's+(1).txt"},
	{"all_marks_and_alphanumerics", "-_.!~*'()azAZ09", "-_.!~*'()azAZ09"},
	{"utf8_bytes", "\xc3\xa9t\xc3\xa9", "%C3%A9t%C3%A9"},
	{"only_escapes", "/?#[]@%", "%2F%3F%23%5B%5D%40%25"},
	{"control_and_high_bytes", "\x01\t\n\x7f\x80\xff", "%01%09%0A%7F%80%FF"},
	{"upper_case_digits", "\xab\xcd", "%AB%CD"},
};

INSTANTIATE_TEST_SUITE_P(table, urlify_test, ::testing::ValuesIn(urlify_cases), case_name);

const transform_case unentitify_cases[] = {
	{"empty", "", ""},
	{"plain_text", "no references here", "no references here"},
	{"utf8_passes", "caf\xc3\xa9", "caf\xc3\xa9"},
	{"two_decimal_digits", "&#39;", "'"},
	{"three_decimal_digits", "&#039;", "'"},
	{"three_digits_wrap_at_256", "&#300;", ","},
	{"two_hex_digits", "&#x27;", "'"},
	{"hex_digits_of_either_case", "&#x2a;&#x2A;&#x4a;", "**J"},
	{"upper_case_x_stays", "&#X27;", "&#X27;"},
	{"four_decimal_digits_stay", "&#8217;", "&#8217;"},
	{"one_decimal_digit_stays", "&#9;", "&#9;"},
	{"one_hex_digit_stays", "&#x7;", "&#x7;"},
	{"three_hex_digits_stay", "&#x123;", "&#x123;"},
	{"bad_hex_digit_stays", "&#x4g;", "&#x4g;"},
	{"sign_stays", "&#-1;", "&#-1;"},
	{"references_in_a_row", "&#65;&#66;", "AB"},
	// A reference to byte 0 decodes to a NUL, where the text then ends.
	{"reference_to_nul_ends_the_text", "ends here&#00;not this", "ends here"},
	{"nbsp_is_a_plain_space", "a&nbsp;b", "a b"},
	{"eacute", "&eacute;", "\xc3\xa9"},
	{"trade", "&trade;", "\xe2\x84\xa2"},
	{"every_name",
		"&lt;&gt;&amp;&nbsp;&quot;&raquo;&ccedil;&agrave;&egrave;&eacute;&acirc;&ecirc;"
		"&icirc;&ocirc;&ucirc;&copy;&trade;",
		"<>& \"\xc2\xbb\xc3\xa7\xc3\xa0\xc3\xa8\xc3\xa9\xc3\xa2\xc3\xaa\xc3\xae\xc3\xb4\xc3\xbb"
		"\xc2\xa9\xe2\x84\xa2"},
	{"names_are_case_sensitive", "&AMP; &Eacute;", "&AMP; &Eacute;"},
	{"lone_ampersand_at_end", "tom &", "tom &"},
	{"ampersand_space", "salt & pepper", "salt & pepper"},
	{"empty_name", "&;", "&;"},
	{"name_without_semicolon", "&lt", "&lt"},
	{"name_ends_at_first_semicolon", "&lt &gt;", "&lt >"},
	{"single_pass", "&amp;lt;", "&lt;"},
	{"unknown_name", "&unknownentity;", "&unknownentity;"},
	{"semicolon_beyond_window", "&ampampampampampampamp;", "&ampampampampampampamp;"},
	{"text_around_references", "Tom &amp; Jerry&#39;s &quot;show&quot;",
		"Tom & Jerry's \"show\""},
};

INSTANTIATE_TEST_SUITE_P(table, unentitify_test, ::testing::ValuesIn(unentitify_cases), case_name);

// Every single byte: the 71 unreserved characters stay, the space becomes "+",
// everything else is escaped.
TEST(urlify, escapes_every_byte_outside_the_unreserved_set)
{
	const std::string unreserved =
		"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.!~*'()";
	int kept = 0;
	for (int byte = 1; byte < 256; byte++) {
		char input[2] = {(char)byte, '\0'};
		std::string output = take(urlify_string(input));
		if (unreserved.find((char)byte) != std::string::npos) {
			EXPECT_EQ(output, std::string(input)) << "byte " << byte;
			kept++;
		} else if (byte == ' ') {
			EXPECT_EQ(output, "+");
		} else {
			char escaped[4];
			snprintf(escaped, sizeof(escaped), "%%%02X", byte);
			EXPECT_EQ(output, escaped) << "byte " << byte;
		}
	}
	EXPECT_EQ(kept, 71);
}

// Texts of references whole, cut short and unknown, in every form, with the
// bytes around them, decode as the plain reading decodes them.
TEST(unentitify, matches_the_plain_reading_on_random_texts)
{
	static const char *const pieces[] = {"&", "#", "x", "X", ";", "0", "3", "9", "a", "F", "g",
		"&#", "&#x", "&amp;", "&lt", "&eacute;", "&trade;", "&nbsp;", "&#00;", "&#9;",
		"&#39;", "&#039;", "&#300;", "&#8217;", "&#x2A;", "&#x7;", "&#x123;", "&#X27;",
		"&unknownentity;", "&ampampampampampamp;", " ", "\xc3\xa9"};
	std::mt19937 random(20260101);
	for (int round = 0; round < 4000; round++) {
		std::string text;
		for (int n = (int)(random() % 20); n > 0; n--)
			text += pieces[random() % (sizeof(pieces) / sizeof(pieces[0]))];
		// The decoded text ends at a decoded NUL.
		ASSERT_EQ(take(unentitify_string(text.c_str())), plain_unentitify(text).c_str())
			<< "text: " << text;
	}
}

TEST(transforms, null_input_gives_null_and_allocates_nothing)
{
	uint64_t before = heap_allocations();
	EXPECT_EQ(urlify_string(nullptr), nullptr);
	EXPECT_EQ(unentitify_string(nullptr), nullptr);
	EXPECT_EQ(heap_allocations(), before);
}

using transform = char *(*)(const char *);

// Each transform makes exactly one allocation; when it fails the result is
// null and nothing stays on the heap.
TEST(transforms, one_allocation_and_null_when_it_fails)
{
	for (transform fn : {urlify_string, unentitify_string}) {
		int64_t blocks = heap_live_blocks();
		uint64_t before = heap_allocations();
		kfree(fn("caf\xc3\xa9 &amp; cr\xc3\xa8me"));
		EXPECT_EQ(heap_allocations() - before, 1u);

		heap_fail_nth(1);
		char *result = fn("caf\xc3\xa9 &amp; cr\xc3\xa8me");
		EXPECT_TRUE(heap_failure_fired());
		heap_fail_nth(0);
		EXPECT_EQ(result, nullptr);
		EXPECT_EQ(heap_live_blocks(), blocks);
	}
}

}  // namespace
