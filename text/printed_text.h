// Text from the volume on its way to a terminal. Titles and names come from
// web pages: a newline would split one hit over two lines, an escape sequence
// would drive the terminal. Such text is printed as ls quotes names on a
// terminal: text without control characters as it is, other text in single
// quotes with each run of control characters (C0, DEL, C1, and bytes that are
// no UTF-8) as $'...' with C escapes, such as 'a'$'\n''b'. Text that begins
// with a single quote is quoted too, so plain text never reads as quoted.
#pragma once

#include <string>

std::string printable_text(const std::string &text);
