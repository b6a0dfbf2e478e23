// The sorvexfs program: reads the command line and runs one of its commands.
#include <CLI/CLI.hpp>

#include "frontends/commands.h"

namespace {

// Builds one CLI11 parser with three subcommands, each bound to its own command struct, then hands
// the filled struct to the matching run function, whose result becomes the exit status. The
// options write straight into the structs, so these are declared before their options and live
// until main ends. Bounds on single values are checked during the parse; the one rule that spans
// two options, WORDS against --predicate, is checked after it.
const int port_min = 1, port_max = 65535;
const unsigned search_threads_min = 1, search_threads_max = 256;
const unsigned timeout_min = 1, timeout_max = 86400;
const char exit_status_text[] = "Exit status: 0 on success, 1 when the command failed (the reason "
				"is printed on standard error in one line), above 100 for a "
				"command line that cannot be used.";

// Shared by mount and search, which each pass the volume options of their own struct; query takes
// none of these, as it searches through a mount that is already running.
void add_volume_options(CLI::App *command, volume_options *options)
{
	command->add_option("--settings", options->settings_file,
		       "Driver-settings file the volume reads as \"sorvexfs\" (keys server, "
		       "max_nodes, max_results, sync_unlink); default /etc/sorvexfs/sorvexfs, "
		       "built-in values when that is missing")
		->type_name("FILE");
	// The empty description keeps CLI11 from adding its own range text to the help, where the
	// option's text already gives the bounds. The check still runs: port 0 or 65536 ends the parse
	// with an error.
	command->add_option("--server-port", options->server_port,
		       "Connect the volume's searches to this TCP port (1 to 65535) instead of port 80 "
		       "of the configured server")
		->type_name("N")
		->check(CLI::Range(port_min, port_max).description(""));
	command->add_option("--timeout", options->timeout_seconds,
		       "Give up a search that has not had its whole answer this many seconds after "
		       "its connect began (1 to 86400, default 60)")
		->type_name("SECONDS")
		->check(CLI::Range(timeout_min, timeout_max).description(""));
	command->add_flag("--debug", options->debug,
		"Mirror the volume's kernel debug output to standard error (a mount in the "
		"background has none)");
}

}  // namespace

int main(int argc, char **argv)
{
	CLI::App app{"sorvexfs shows web searches as folders of bookmark files.", "sorvexfs"};
	// Exactly one subcommand must be given; the dispatch at the end of main relies on this.
	app.require_subcommand(1);
	app.footer(
		std::string(exit_status_text) + " Run 'sorvexfs COMMAND --help' for each command.");

	mount_command mount;
	CLI::App *mount_app = app.add_subcommand("mount",
		"Mount the volume at MOUNTPOINT through FUSE until it is unmounted with "
		"'fusermount3 -u MOUNTPOINT' or the process gets SIGINT, SIGTERM or SIGHUP. "
		"Looking up '?WORDS' in the root searches for the words and answers with a "
		"symbolic link to the search folder, as in: ls 'MOUNTPOINT/?kernel module/'. "
		"Folders can be listed, made and removed, README read, nodes and the volume "
		"stated (df, df -i); attributes are extended attributes user.NAME, and nodes "
		"with a META:url (bookmarks) also carry it as user.xdg.origin.url. Writes of "
		"contents, status and names are refused with EROFS, attribute writes with "
		"ENOTSUP.");
	// The empty type name keeps the help from printing a value type after the positional's name.
	mount_app->add_option("MOUNTPOINT", mount.mount_point, "Existing directory to mount at")
		->type_name("")
		->required();
	add_volume_options(mount_app, &mount.volume);
	mount_app->add_flag("-f,--foreground", mount.foreground,
		"Stay in the foreground; otherwise go to the background once the mount is up");
	mount_app
		->add_option("--searches", mount.search_threads,
			"Searches run side by side (1 to 256, default 16); more wait for a free one")
		->type_name("N")
		->check(CLI::Range(search_threads_min, search_threads_max).description(""));
	// Each -o takes a single value and repeats are all kept: "-o allow_other -o timeout=5 /mnt"
	// gives two option strings and leaves /mnt for MOUNTPOINT. Without the limit, a list option
	// could take the mount point as one more value.
	mount_app
		->add_option("-o", mount.fuse_options,
			"FUSE mount options, comma-separated, such as allow_other; may be repeated. "
			"timeout=SECONDS is taken as --timeout")
		->type_name("OPTIONS")
		->expected(1)
		->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
		->allow_extra_args(false);
	mount_app->footer(
		std::string("A control socket for 'sorvexfs query' is made under "
			    "$XDG_RUNTIME_DIR/sorvexfs/, else /run/user/UID/sorvexfs/, else "
			    "/tmp/sorvexfs-UID/ (mode 0700; the socket 0600). ") +
		exit_status_text);

	query_command query;
	CLI::App *query_app = app.add_subcommand("query",
		"Search through a running mount: print the absolute path of each bookmark "
		"the search made, one a line, in the order of the results page. The "
		"bookmarks are in a search folder named after the words in the root of the "
		"mount.");
	query_app->add_option("MOUNTPOINT", query.mount_point, "Where the volume is mounted")
		->type_name("")
		->required();
	// Not required here, unlike the words of search, because --predicate can take their place.
	query_app
		->add_option("WORDS", query.words,
			"Words to search for; the file manager's query for bookmarks whose name "
			"holds them is sent")
		->type_name("");
	query_app
		->add_option("--predicate", query.predicate,
			"Send this query predicate as it stands instead of one built from WORDS")
		->type_name("TEXT");
	query_app->footer(std::string(exit_status_text) +
		" A failed search reads for example 'sorvexfs: search failed: server answered 302'.");

	search_command search;
	CLI::App *search_app = app.add_subcommand("search",
		"Search without FUSE: mount the volume inside this process, run one search, "
		"print rank, title and URL of each hit (tab-separated, one hit a line), "
		"unmount.");
	search_app->add_option("WORDS", search.words, "Words to search for")
		->type_name("")
		->required();
	add_volume_options(search_app, &search.volume);
	search_app->add_flag("--json", search.json,
		"Print one JSON object a line: {\"rank\":N,\"title\":\"...\",\"url\":\"...\"}");
	search_app->footer(std::string(exit_status_text) +
		" A failed search reads for example 'sorvexfs: search failed: server answered 302'.");

	// Returns from main itself when the parse stops early: with 0 after printing help, with a code
	// above 100 for a command line it refuses.
	CLI11_PARSE(app, argc, argv);
	// Equal emptiness means both or neither were given, and either is refused. It tests the
	// values, not whether the option appeared, so --predicate "" counts as not given.
	if (query_app->parsed() && query.words.empty() == query.predicate.empty()) {
		std::fprintf(stderr, "sorvexfs query: give either WORDS or --predicate\n");
		// Uses CLI11's own code, so this refusal also exits above 100, as the help text says.
		return static_cast<int>(CLI::ExitCodes::ValidationError);
	}
	if (mount_app->parsed())
		return run_mount(mount);
	if (query_app->parsed())
		return run_query(query);
	// Only search is left, since the parse let through exactly one subcommand.
	return run_search(search);
}
