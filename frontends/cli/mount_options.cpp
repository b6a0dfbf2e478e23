// Splits -o lists with libfuse's own option reader, so quoting and escapes read
// as they do for FUSE, and FUSE's options reach fuse_session_new untouched.
#include "frontends/cli/mount_options.h"

#include <cstring>
#include <fuse_opt.h>

namespace {

// What mount(8) runs for file systems of type fuse.sorvexfs, and of type sorvexfs.
const char *const mount_helper_names[] = {"mount.fuse.sorvexfs", "mount.sorvexfs"};

// Each -o setting of ours and the long option it stands for. A new option that
// makes sense in fstab is one more row.
struct own_option {
	const char *key;  // "name=" takes a value (fuse_opt matches the prefix); "name" is a flag
	const char *long_option;
};
const own_option own_options[] = {
	{"server=", "--server"},
	{"server_port=", "--server-port"},
	{"settings=", "--settings"},
	{"searches=", "--searches"},
	{"timeout=", "--timeout"},
	{"bookmarks=", "--bookmarks"},
	{"no_reclaim", "--no-reclaim"},
	{"no_excerpts", "--no-excerpts"},
	{"reuse=", "--reuse"},
};
const int own_key_base = 1;  // fuse_opt keys of own_options, from here in row order

// Words of mount(8) and fstab that are not for the file system.
const char *const mount_words[] = {"defaults", "auto", "noauto", "user", "nouser", "users",
	"_netdev", "nofail"};
const char mount_word_prefix[] = "x-";  // x-systemd.automount and the like

struct split_state {
	std::vector<std::string> *arguments;
};

int take_option(void *data, const char *arg, int key, fuse_args *)
{
	auto *state = static_cast<split_state *>(data);
	if (key == FUSE_OPT_KEY_OPT)
		return std::strncmp(arg, mount_word_prefix, sizeof(mount_word_prefix) - 1) != 0;
	const own_option &own = own_options[key - own_key_base];
	state->arguments->push_back(own.long_option);
	if (own.key[std::strlen(own.key) - 1] == '=')
		state->arguments->push_back(arg + std::strlen(own.key));
	return 0;
}

std::vector<fuse_opt> option_table()
{
	std::vector<fuse_opt> table;
	int key = own_key_base;
	for (const own_option &own : own_options)
		table.push_back(FUSE_OPT_KEY(own.key, key++));
	for (const char *word : mount_words)
		table.push_back(FUSE_OPT_KEY(word, FUSE_OPT_KEY_DISCARD));
	table.push_back(FUSE_OPT_END);
	return table;
}

// Appends our settings from one -o list as long options, then what is left of
// it for FUSE as one -o list.
bool split_option_list(const std::string &list, std::vector<std::string> *arguments)
{
	const char *argv[] = {"sorvexfs", "-o", list.c_str()};
	fuse_args in = FUSE_ARGS_INIT(3, const_cast<char **>(argv));
	split_state state{arguments};
	std::vector<fuse_opt> table = option_table();
	if (fuse_opt_parse(&in, &state, table.data(), take_option) != 0)
		return false;
	for (int i = 1; i + 1 < in.argc; i += 2) {  // fuse_opt_parse leaves "-o" "LIST" pairs
		arguments->push_back("-o");
		arguments->push_back(in.argv[i + 1]);
	}
	fuse_opt_free_args(&in);
	return true;
}

bool expand_option_lists(const std::vector<std::string> &given, std::vector<std::string> *arguments,
	std::string *error)
{
	for (size_t i = 0; i < given.size(); i++) {
		const std::string &argument = given[i];
		if (argument == "--") {
			arguments->insert(arguments->end(), given.begin() + i, given.end());
			break;
		}
		bool separate = argument == "-o" && i + 1 < given.size();
		if (!separate && (argument.size() <= 2 || argument.compare(0, 2, "-o") != 0)) {
			arguments->push_back(argument);
			continue;
		}
		std::string list = separate ? given[++i] : argument.substr(2);
		if (!split_option_list(list, arguments)) {
			*error = "cannot read -o " + list;
			return false;
		}
	}
	return true;
}

// mount(8) runs: mount.fuse.sorvexfs SOURCE MOUNTPOINT [-sfnvrw] [-o LIST] [-t TYPE]
// (or mount.sorvexfs, for type sorvexfs). The source names the file system
// only; -s, -n and -v change nothing here. A person may also ask the helper
// its version alone.
bool helper_command(const char *helper, const std::vector<std::string> &given,
	std::vector<std::string> *command, std::string *error)
{
	if (given.size() == 1 && (given[0] == "-V" || given[0] == "--version")) {
		*command = given;  // answered as by every program
		return true;
	}
	std::vector<std::string> places;
	*command = {"mount"};
	for (size_t i = 0; i < given.size(); i++) {
		const std::string &argument = given[i];
		if ((argument == "-o" || argument == "-t") && i + 1 < given.size()) {
			if (argument == "-o")
				command->insert(command->end(), {"-o", given[i + 1]});
			i++;
		} else if (argument == "-r" || argument == "-w") {
			command->insert(command->end(), {"-o", argument == "-r" ? "ro" : "rw"});
		} else if (argument == "-s" || argument == "-n" || argument == "-v") {
		} else if (!argument.empty() && argument[0] == '-') {
			*error = "unknown mount option " + argument;
			return false;
		} else {
			places.push_back(argument);
		}
	}
	if (places.size() != 2) {
		*error = std::string("usage: ") + helper + " SOURCE MOUNTPOINT [-o OPTIONS]";
		return false;
	}
	command->push_back(places[1]);
	return true;
}

}  // namespace

bool expand_mount_arguments(int argc, char **argv, std::vector<std::string> *arguments,
	std::string *error)
{
	std::vector<std::string> given(argv + 1, argv + argc);
	const char *slash = std::strrchr(argv[0], '/');
	const char *name = slash != nullptr ? slash + 1 : argv[0];
	for (const char *helper : mount_helper_names)
		if (std::strcmp(name, helper) == 0 &&
			!helper_command(helper, std::vector<std::string>(given), &given, error))
			return false;
	if (given.empty() || given[0] != "mount") {
		*arguments = given;
		return true;
	}
	return expand_option_lists(given, arguments, error);
}
