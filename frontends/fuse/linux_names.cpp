// Stand-in names for volume names that Linux cannot hold (rule in linux_names.h).
#include "frontends/fuse/linux_names.h"

#include <cstdio>

namespace {

// Encodes a name in one pass and decodes by undoing each escape, then encodes the result again, so
// a spelling the encoder would not give is refused.
const char stand_in_mark = '%';

bool needs_stand_in(const std::string &name)
{
	return name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
		name[0] == stand_in_mark;
}

int hex_digit(char c)
{
	// Upper case only, as %02X writes it: "%%2f" is refused.
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

}  // namespace

std::string linux_name_of(const std::string &volume_name)
{
	if (!needs_stand_in(volume_name))
		return volume_name;
	std::string shown(1, stand_in_mark);
	for (char c : volume_name) {
		if (c == stand_in_mark || c == '/') {
			char escaped[4];
			std::snprintf(escaped, sizeof(escaped), "%%%02X", (unsigned char)c);
			shown += escaped;
		} else {
			shown += c;
		}
	}
	return shown;
}

bool volume_name_of(const std::string &linux_name, std::string *volume_name)
{
	if (linux_name.empty() || linux_name[0] != stand_in_mark) {
		*volume_name = linux_name;
		return true;
	}
	std::string name;
	for (size_t i = 1; i < linux_name.size(); i++) {
		if (linux_name[i] != stand_in_mark) {
			name += linux_name[i];
			continue;
		}
		// Both digits must lie inside the string: for "%a%2", i is 2 and the size 4, so high is -1
		// and the name is refused. low is read only after a valid high.
		int high = i + 2 < linux_name.size() ? hex_digit(linux_name[i + 1]) : -1;
		int low = high >= 0 ? hex_digit(linux_name[i + 2]) : -1;
		if (low < 0)
			return false;
		name += (char)(high * 16 + low);
		// Moves to the second digit; the loop's i++ then passes it.
		i += 2;
	}
	// Only the one spelling the rule gives stands for the name.
	if (linux_name_of(name) != linux_name)
		return false;
	*volume_name = name;
	return true;
}
