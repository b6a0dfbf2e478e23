// Text on its way to a terminal: control characters and bytes that are no UTF-8
// are quoted as ls quotes names on a terminal, all other text stays as it is.
#include <gtest/gtest.h>

#include "text/printed_text.h"

namespace {

struct text_case {
	const char *name;
	std::string text, printed;
};

const text_case texts[] = {
	{"plain text", "First kernel hit", "First kernel hit"},
	{"quotes and backslashes alone", "it's a \\ test", "it's a \\ test"},
	{"UTF-8 letters", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
		"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
	{"empty", "", ""},
	{"a newline", "a\nb", "'a'$'\\n''b'"},
	{"only a newline", "\n", "''$'\\n'"},
	{"an escape sequence", "\x1b[31mred", "''$'\\033''[31mred'"},
	{"a run of controls", "a\t\r\x01", "'a'$'\\t\\r\\001'"},
	{"delete", "x\x7f", "'x'$'\\177'"},
	{"a C1 control in UTF-8",
		"a\xc2\x9b"
		"b",
		"'a'$'\\302\\233''b'"},
	{"a byte that is no UTF-8",
		"Bad\xff"
		"byte",
		"'Bad'$'\\377''byte'"},
	{"a cut UTF-8 character", "ab\xe2\x82", "'ab'$'\\342\\202'"},
	{"an overlong encoding", "\xe0\x80\xaf", "''$'\\340\\200\\257'"},
	{"a quote beside a control", "it's\n", "'it'\\''s'$'\\n'"},
	{"a leading quote, which would read as quoted", "'a'", "''\\''a'\\'''"},
};

TEST(printed_text, controls_are_quoted_as_ls_shows_them)
{
	for (const text_case &row : texts)
		EXPECT_EQ(printable_text(row.text), row.printed) << row.name;
}

}  // namespace
