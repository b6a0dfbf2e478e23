// Usage errors of the programs' command lines (see the header).
#include "text/usage_errors.h"

#include <cstdio>

#include "text/text_util.h"

namespace {

// The command whose line was being read: the last one parsed, or none.
std::string command_parsed(CLI::App &app)
{
	std::vector<CLI::App *> parsed = app.get_subcommands();
	return parsed.empty() ? "" : parsed.back()->get_name();
}

// CLI11 meets a mistyped or missing command with only "A subcommand is
// required"; what was left unread tells which.
std::string problem_of(CLI::App &app, const CLI::ParseError &failure)
{
	std::vector<std::string> left = app.remaining(true);
	bool no_command = dynamic_cast<const CLI::RequiredError *>(&failure) != nullptr &&
		app.get_subcommands().empty();
	bool extra = dynamic_cast<const CLI::ExtrasError *>(&failure) != nullptr;
	if (left.empty() || !(no_command || extra))
		return lower_first(failure.what());
	if (left[0][0] == '-' && left[0].size() > 1)
		return "unknown option " + left[0];
	return no_command ? "no command " + left[0] : lower_first(failure.what());
}

}  // namespace

std::string usage_line(const std::string &program, const std::string &command,
	const std::string &problem)
{
	std::string help = command.empty() ? program : program + " " + command;
	return program + ": " + problem + "; see '" + help + " --help'";
}

int usage_failure(CLI::App &app, const CLI::ParseError &failure)
{
	if (failure.get_exit_code() == 0)  // --help, --version
		return app.exit(failure);
	bool bare = app.remaining().empty() && app.get_subcommands().empty() &&
		dynamic_cast<const CLI::RequiredError *>(&failure) != nullptr;
	if (bare) {
		std::fprintf(stderr, "%s", app.help().c_str());
		return usage_exit_status;
	}
	std::fprintf(stderr, "%s\n",
		usage_line(app.get_name(), command_parsed(app), problem_of(app, failure)).c_str());
	return usage_exit_status;
}
