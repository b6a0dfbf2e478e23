// The sorvexfs program: reads the command line and runs one of its commands.
// Exit status: 0 success, 1 a failed command, 2 a command line that cannot be
// used. --help stays short; the man page sorvexfs(1) explains.
#include <CLI/CLI.hpp>

#include "frontends/cli/commands.h"
#include "frontends/cli/mount_options.h"
#include "text/usage_errors.h"

namespace {

// Declares the command line with CLI11, one subcommand for each add_ function, and runs the
// command that was given. Every option writes into a command struct that main owns, so a run_
// function finds its settings in its struct once the parse is over. Before the parse, main has a
// mount's -o lists rewritten as long options, and after it checks the one rule the option
// declarations leave open. The add_ functions keep pointers to main's structs, which must outlive
// the parse.
const int port_min = 1, port_max = 65535;
// The help text of --searches repeats these bounds by hand, so change both together.
const unsigned search_threads_min = 1, search_threads_max = 256;
const unsigned timeout_min = 1, timeout_max = 86400;
const int reuse_min = 0, reuse_max = 31536000;  // the volume's own bounds: up to a year
const char sync_unlink_note[] =
	"With the setting sync_unlink the search folder goes when the query ends.";

// Shared by mount and search, which run a volume of their own; query and refresh talk to a mount
// already running and take none of these.
void add_volume_options(CLI::App *command, volume_options *options)
{
	command->add_option("--settings", options->settings_file,
		       "Settings file (default /etc/sorvexfs/sorvexfs)")
		->type_name("FILE");
	command->add_option("--server", options->server,
		       "Search service host, instead of the settings' server")
		->type_name("HOST");
	// The empty description keeps CLI11 from adding the range to the option's type in the help;
	// the check itself still applies. Port 0 is refused because the mount reads 0 as no port given
	// and falls back to 80.
	command->add_option("--server-port", options->server_port,
		       "TCP port of the search service instead of 80")
		->type_name("N")
		->check(CLI::Range(port_min, port_max).description(""));
	command->add_option("--timeout", options->timeout_seconds,
		       "Seconds one search may take, connect to last byte (default 60)")
		->type_name("SECONDS")
		->check(CLI::Range(timeout_min, timeout_max).description(""));
	command->add_flag("--debug", options->debug, "Copy the volume's debug output to stderr");
	// A callback, not a negated flag, which help would show as --no-excerpts{false}.
	command->add_flag_callback(
		"--no-excerpts", [options] { options->excerpts = false; },
		"Leave out each hit's text from the page (SORVEX:excerpt)");
}

CLI::App *add_mount(CLI::App &app, mount_command *mount)
{
	CLI::App *command = app.add_subcommand("mount", "Mount the volume at MOUNTPOINT");
	command->add_option("MOUNTPOINT", mount->mount_point, "Existing directory")
		->type_name("")
		->required();
	add_volume_options(command, &mount->volume);
	command->add_flag("-f,--foreground", mount->foreground, "Stay in the foreground");
	command->add_flag("-d", mount->fuse_debug, "FUSE debug output (stays in the foreground)");
	command->add_flag("--no-reclaim", mount->no_reclaim,
		"Never remove unused search folders to make room");
	command->add_option("--reuse", mount->volume.reuse_seconds,
		       "Seconds the same words reuse their folder (default 300; 0: never)")
		->type_name("SECONDS")
		->check(CLI::Range(reuse_min, reuse_max).description(""));
	command->add_option("--searches", mount->search_threads,
		       "Searches run side by side (1-256)")
		->type_name("N")
		->check(CLI::Range(search_threads_min, search_threads_max).description(""));
	// The name is turned into its format during the parse, so a bad one throws a ValidationError,
	// which main catches with the other parse errors before anything is mounted.
	command->add_option_function<std::string>(
		       "--bookmarks",
		       [mount](const std::string &name) {
			       if (!bookmark_format_named(name, &mount->bookmarks))
				       throw CLI::ValidationError("--bookmarks",
					       "FORMAT must be " +
						       std::string(bookmark_format_names));
		       },
		       "Bookmarks: auto (default), html, desktop or none")
		->type_name("FORMAT");
	// Our own settings have left the lists by now: "-o server_port=8080,ro" arrives as
	// "--server-port 8080 -o ro". Each -o takes exactly one value and repeats add up, so in "-o ro
	// -o allow_other /mnt" the options are ro and allow_other, and /mnt is left for MOUNTPOINT.
	command->add_option("-o", mount->fuse_options,
		       "FUSE's options, and ours such as server_port=N (see sorvexfs(1))")
		->type_name("OPTIONS")
		->expected(1)
		->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
		->allow_extra_args(false);
	return command;
}

CLI::App *add_query(CLI::App &app, query_command *query)
{
	CLI::App *command = app.add_subcommand("query", "Search through a running mount");
	command->footer(sync_unlink_note);
	command->add_option("MOUNTPOINT", query->mount_point, "Where the volume is mounted")
		->type_name("")
		->required();
	// Not marked required, since --predicate can stand in for it; main checks that exactly one of
	// the two is given.
	command->add_option("WORDS", query->words, "Words to search for")->type_name("");
	command->add_option("--predicate", query->predicate, "Send this query instead of WORDS")
		->type_name("TEXT");
	command->add_flag("-0,--null", query->null_terminated,
		"End each path with a NUL and print it unquoted");
	command->add_flag("--json", query->json, "One JSON object a hit: path and attributes");
	return command;
}

CLI::App *add_search(CLI::App &app, search_command *search)
{
	CLI::App *command =
		app.add_subcommand("search", "Search once without FUSE, print the hits");
	command->add_option("WORDS", search->words, "Words to search for")
		->type_name("")
		->required();
	add_volume_options(command, &search->volume);
	command->footer(sync_unlink_note);
	command->add_flag("--json", search->json, "One JSON object a line");
	return command;
}

CLI::App *add_open(CLI::App &app, open_command *open)
{
	CLI::App *command = app.add_subcommand("open", "Open bookmarks' URLs with xdg-open");
	command->add_option("PATH", open->paths, "Bookmark files of a sorvexfs mount")
		->type_name("")
		->required();
	// Printing does not go through open_url, so a URL whose scheme would not be opened is still
	// printed.
	command->add_flag("--print", open->print, "Print each URL instead, one a line");
	return command;
}

CLI::App *add_refresh(CLI::App &app, refresh_command *refresh)
{
	CLI::App *command = app.add_subcommand("refresh",
		"Search a folder's words again, updating it in place");
	command->add_option("MOUNTPOINT", refresh->mount_point, "Where the volume is mounted")
		->type_name("")
		->required();
	command->add_option("FOLDER", refresh->folder_or_words,
		       "The search folder, or the words of its search")
		->type_name("")
		->required();
	return command;
}

CLI::App *add_help(CLI::App &app, std::string *topic)
{
	CLI::App *command = app.add_subcommand("help", "Show the help of sorvexfs or a COMMAND");
	// Without a COMMAND the topic stays empty and show_help describes the whole program. The names
	// are listed by hand, so a new command has to be added here too.
	command->add_option("COMMAND", *topic, "mount, query, search, refresh or open")
		->type_name("");
	return command;
}

int usage_error(const std::string &command, const std::string &problem)
{
	std::fprintf(stderr, "%s\n", usage_line("sorvexfs", command, problem).c_str());
	return usage_exit_status;
}

int show_help(CLI::App &app, const std::string &topic)
{
	CLI::App *about = &app;
	if (!topic.empty()) {
		try {
			// CLI11 throws for an unknown name, and main's try covers only the parse, so it has to
			// be caught here.
			about = app.get_subcommand(topic);
		} catch (const CLI::OptionNotFound &) {
			return usage_error("", "no command " + topic);
		}
	}
	// Through the formatter: App::help would describe the help command itself.
	std::string usage_name = about == &app ? "sorvexfs" : "sorvexfs " + topic;
	std::printf("%s",
		app.get_formatter()
			->make_help(about, usage_name, CLI::AppFormatMode::Normal)
			.c_str());
	return 0;
}

}  // namespace

int main(int argc, char **argv)
{
	CLI::App app{"Web searches as folders of bookmark files.", "sorvexfs"};
	// Exactly one command must be given; the last line of main relies on it.
	app.require_subcommand(1);
	app.footer("See sorvexfs(1) and sorvexfs(5).");
	mount_command mount;
	query_command query;
	search_command search;
	open_command open;
	refresh_command refresh;
	std::string help_topic;
	CLI::App *mount_app = add_mount(app, &mount);
	CLI::App *query_app = add_query(app, &query);
	add_search(app, &search);
	CLI::App *open_app = add_open(app, &open);
	CLI::App *refresh_app = add_refresh(app, &refresh);
	CLI::App *help_app = add_help(app, &help_topic);
	app.set_version_flag("-V,--version", version_text);
	// The empty filter yields every registered subcommand, where a call without arguments would
	// yield only parsed ones, none as yet. The loop must therefore follow all the add_ calls.
	for (CLI::App *command : app.get_subcommands({}))
		command->set_version_flag("-V,--version", version_text);

	std::vector<std::string> arguments;
	std::string error;
	// Only a mount's arguments can fail here, whether given directly or through a mount helper,
	// hence the fixed command name.
	if (!expand_mount_arguments(argc, argv, &arguments, &error))
		return usage_error("mount", error);
	std::reverse(arguments.begin(), arguments.end());  // CLI11 reads from the back
	try {
		app.parse(arguments);
	} catch (const CLI::ParseError &failure) {
		// CLI11 reports --help and --version by throwing a ParseError too, so not everything
		// caught here is a mistake.
		return usage_failure(app, failure);
	}
	// The two sides are equal when both are given or neither is, so exactly one passes. An empty
	// --predicate counts as not given.
	if (query_app->parsed() && query.words.empty() == query.predicate.empty())
		return usage_error("query", "give either WORDS or --predicate");
	if (help_app->parsed())
		return show_help(app, help_topic);
	if (mount_app->parsed())
		return run_mount(mount);
	if (query_app->parsed())
		return run_query(query);
	if (open_app->parsed())
		return run_open(open);
	if (refresh_app->parsed())
		return run_refresh(refresh);
	// Search is what remains once the other commands are ruled out. A new command needs its own
	// branch above, or it would end up here with no words.
	return run_search(search);
}
