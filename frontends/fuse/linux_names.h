// The names Linux is shown for the volume's names. The volume may hold names no
// Linux directory entry can carry ("", ".", "..", or with a '/'); the front end
// shows each such entry under a stand-in instead, and keeps the volume's names
// as they are. The rule, one to one in both directions: a name that Linux
// cannot hold, or that begins with '%', is shown as '%' followed by the name
// with every '%' written %25 and every '/' written %2F ("" is "%", "." is "%.",
// "%x" is "%%25x"); every other name is shown as it is.
#pragma once

#include <string>

std::string linux_name_of(const std::string &volume_name);
// The volume's name for a Linux name; false for a name beginning with '%' that
// is no stand-in of the rule.
bool volume_name_of(const std::string &linux_name, std::string *volume_name);
