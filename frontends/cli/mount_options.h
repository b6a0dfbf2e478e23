// The command line of a mount as mount(8) and fstab give it: the helper's own
// argument order, and -o lists that mix this program's settings with FUSE's.
// Both are rewritten into the `sorvexfs mount` command line before it is read,
// so an -o setting is checked exactly as its long option is.
#pragma once

#include <string>
#include <vector>

// The arguments after the program name, ready for the command-line reader:
// a helper call (argv[0] named mount.fuse.sorvexfs or mount.sorvexfs, as
// mount(8) runs it for type fuse.sorvexfs or sorvexfs) becomes a mount command, and
// in a mount command each -o list keeps FUSE's options while this program's
// (KEY=VALUE for a long option --KEY) become those long options. False with a
// message when the helper's arguments cannot be read.
bool expand_mount_arguments(int argc, char **argv, std::vector<std::string> *arguments,
	std::string *error);
