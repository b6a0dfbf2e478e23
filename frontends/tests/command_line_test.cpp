// The sorvexfs command line as a person or mount(8) meets it: the version on
// every command, short help, and exit statuses (2 for a command line that
// cannot be used, 1 for a command that failed), also when the program runs as
// the mount helper; the example settings file that is installed. Nothing here
// mounts through FUSE.
#include <gtest/gtest.h>

// The libfuse header picks the API it declares from this macro, so the definition has to stand
// before the include below.
#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>

#include <fstream>
#include <sstream>
#include <unistd.h>

#include "helpers/program_runner.h"

namespace {

// Without a mount of this user, nobody can tell the kernel's FUSE protocol.
const std::string version_text = std::string("sorvexfs ") + SORVEXFS_VERSION + "\nlibfuse " +
	fuse_pkgversion() +
	"\nFUSE kernel protocol unknown: only a running mount learns it; ask again while one "
	"runs\n";

// Runs the program under the name mount(8) gives its helper.
program_result run_as_helper(const temp_directory &dir, const std::vector<std::string> &arguments)
{
	// The program is reached through a symlink whose last part is the helper's name. The binary
	// stays the same, and the name it is started under is what tells it to read its arguments as
	// mount(8) gives them.
	std::string helper = dir.file("mount.fuse.sorvexfs");
	// Tests call this several times with one directory, and a second symlink would fail with
	// EEXIST, so a link that is already there is used again. access follows the link, so it
	// succeeds when the program behind it exists.
	if (access(helper.c_str(), F_OK) != 0 && symlink(SORVEXFS_PROGRAM, helper.c_str()) != 0)
		return {};
	std::vector<std::string> argv = {helper};
	argv.insert(argv.end(), arguments.begin(), arguments.end());
	return run_program(argv);
}

TEST(sorvexfs_command_line, every_command_tells_the_one_version)
{
	// The flag is tried alone and after each subcommand, in its short or long form; every row has
	// to end in the same text and status 0.
	const std::vector<std::string> commands[] = {{"--version"}, {"-V"}, {"mount", "-V"},
		{"query", "--version"}, {"search", "-V"}, {"open", "--version"},
		{"help", "--version"}};
	temp_directory runtime;
	// The expected text says the kernel protocol is unknown, which holds while no mount is found.
	// A fresh runtime directory keeps a sorvexfs mount this user really has running out of the
	// answer.
	setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
	for (const std::vector<std::string> &command : commands) {
		program_result result = run_program(sorvexfs_argv(command));
		EXPECT_EQ(result.exit_status, 0) << command[0];
		EXPECT_EQ(result.out, version_text) << command[0] << " " << command.back();
	}
	temp_directory dir;
	for (const char *flag : {"-V", "--version"}) {
		program_result result = run_as_helper(dir, {flag});
		EXPECT_EQ(result.exit_status, 0)
			<< "mount.fuse.sorvexfs " << flag << ": " << result.err;
		EXPECT_EQ(result.out, version_text) << "mount.fuse.sorvexfs " << flag;
	}
	// The environment belongs to the whole test process; without this, later tests would look for
	// sockets in this test's directory.
	unsetenv("XDG_RUNTIME_DIR");
}

TEST(sorvexfs_command_line, help_gives_one_line_per_option)
{
	// The name is there for failure messages; the arguments are run, and the usage line is looked
	// for in what they print.
	struct help_case {
		const char *name;
		std::vector<std::string> arguments;
		std::string usage;
	};
	const help_case cases[] = {
		{"program", {"--help"}, "Usage: sorvexfs [OPTIONS] SUBCOMMAND"},
		{"help command", {"help"}, "Usage: sorvexfs [OPTIONS] SUBCOMMAND"},
		{"help of a command", {"help", "mount"},
			"Usage: sorvexfs mount [OPTIONS] MOUNTPOINT"},
		{"mount", {"mount", "--help"}, "Usage: sorvexfs mount [OPTIONS] MOUNTPOINT"},
		{"query", {"query", "--help"},
			"Usage: sorvexfs query [OPTIONS] MOUNTPOINT [WORDS...]"},
		{"search", {"search", "--help"}, "Usage: sorvexfs search [OPTIONS] WORDS..."},
		{"open", {"open", "--help"}, "Usage: sorvexfs open [OPTIONS] PATH..."},
	};
	for (const help_case &row : cases) {
		program_result result = run_program(sorvexfs_argv(row.arguments));
		EXPECT_EQ(result.exit_status, 0) << row.name;
		// The newline is part of the search, so the usage has to end where the row ends: an extra
		// word after MOUNTPOINT would fail. Text before the usage line is allowed.
		EXPECT_NE(result.out.find(row.usage + "\n"), std::string::npos)
			<< row.name << ": " << result.out;
		std::istringstream lines(result.out);
		for (std::string line; std::getline(lines, line);) {
			EXPECT_LE(line.size(), 100u) << row.name << ": " << line;
			// rfind with position 0 tests the start of the line and nothing else. Three leading
			// spaces mark the continuation of a wrapped description, while a line indented by two
			// passes.
			EXPECT_NE(line.rfind("   ", 0), 0u)
				<< row.name << ", a wrapped line: " << line;
			EXPECT_EQ(line.find('{'), std::string::npos)
				<< row.name << ", a flag's default shown: " << line;
		}
	}
}

TEST(sorvexfs_command_line, exit_status_tells_usage_from_failure)
{
	temp_directory dir;
	struct status_case {
		const char *name;
		std::vector<std::string> arguments;
		int status;
		// For status 2 this is all of stderr, newline included; for status 1 it is a piece that
		// has to occur somewhere in it.
		std::string said;
	};
	// The hint at the end of a message names the command the line was meant for, even when the bad
	// option comes first: "--colour search kernel" points to 'sorvexfs search --help', and
	// "--colour" alone to 'sorvexfs --help'. A count of searches is tried at 0, 256 and 257,
	// around the range 1 to 256. Given as "-o searches=257" it has to be refused in the same words
	// as the flag, so the message says --searches there too.
	const status_case cases[] = {
		{"unknown command", {"format"}, 2,
			"sorvexfs: no command format; see 'sorvexfs --help'\n"},
		{"unknown option alone", {"--colour"}, 2,
			"sorvexfs: unknown option --colour; see 'sorvexfs --help'\n"},
		{"unknown option before the command", {"--colour", "search", "kernel"}, 2,
			"sorvexfs: unknown option --colour; see 'sorvexfs search --help'\n"},
		{"unknown option", {"search", "--colour", "kernel"}, 2,
			"sorvexfs: unknown option --colour; see 'sorvexfs search --help'\n"},
		{"mount without a mount point", {"mount"}, 2,
			"sorvexfs: MOUNTPOINT is required; see 'sorvexfs mount --help'\n"},
		{"an argument too many", {"mount", "/mnt", "extra"}, 2,
			"sorvexfs: the following argument was not expected: extra; see "
			"'sorvexfs mount --help'\n"},
		{"words and a predicate", {"query", "--predicate", "x", "/", "extra"}, 2,
			"sorvexfs: give either WORDS or --predicate; see 'sorvexfs query --help'\n"},
		{"help of an unknown command", {"help", "format"}, 2,
			"sorvexfs: no command format; see 'sorvexfs --help'\n"},
		{"a port out of range", {"search", "--server-port", "0", "kernel"}, 2,
			"sorvexfs: --server-port: Value 0 not in range 1 to 65535; see 'sorvexfs "
			"search --help'\n"},
		{"a file for a mount point", {"mount", "-f", SORVEXFS_PROGRAM}, 1,
			SORVEXFS_PROGRAM},
		{"an option FUSE does not know", {"mount", "-f", "-o", "colour=blue", dir.path()},
			1, "colour=blue"},
		// A file for the mount point: a count taken fails only there, and one
		// wrongly taken mounts nothing.
		{"256 searches", {"mount", "-f", "--searches", "256", SORVEXFS_PROGRAM}, 1,
			"is not a directory"},
		{"256 searches as a FUSE option",
			{"mount", "-f", "-o", "searches=256", SORVEXFS_PROGRAM}, 1,
			"is not a directory"},
		{"257 searches", {"mount", "-f", "--searches", "257", SORVEXFS_PROGRAM}, 2,
			"sorvexfs: --searches: Value 257 not in range 1 to 256; see 'sorvexfs mount "
			"--help'\n"},
		{"no searches", {"mount", "-f", "--searches", "0", SORVEXFS_PROGRAM}, 2,
			"sorvexfs: --searches: Value 0 not in range 1 to 256; see 'sorvexfs mount "
			"--help'\n"},
		{"257 searches as a FUSE option",
			{"mount", "-f", "-o", "searches=257", SORVEXFS_PROGRAM}, 2,
			"sorvexfs: --searches: Value 257 not in range 1 to 256; see 'sorvexfs mount "
			"--help'\n"},
	};
	for (const status_case &row : cases) {
		program_result result = run_program(sorvexfs_argv(row.arguments));
		EXPECT_EQ(result.exit_status, row.status) << row.name << ": " << result.err;
		// A usage error is its one line; a failure says more.
		if (row.status == 2)
			EXPECT_EQ(result.err, row.said) << row.name;
		else
			EXPECT_NE(result.err.find(row.said), std::string::npos)
				<< row.name << ": " << result.err;
	}
}

TEST(sorvexfs_command_line, the_bare_command_prints_the_short_usage)
{
	// With no arguments the usage counts as an error: status 2, nothing on stdout and the text on
	// stderr, so a pipe reading stdout gets no help text as data.
	program_result bare = run_program(sorvexfs_argv({}));
	EXPECT_EQ(bare.exit_status, 2);
	EXPECT_EQ(bare.out, "");
	// Both texts come from the program, so a new option in the help needs no change here. The next
	// check is still needed, because two empty texts would also be equal.
	EXPECT_EQ(bare.err, run_program(sorvexfs_argv({"--help"})).out);
	EXPECT_NE(bare.err.find("Usage: sorvexfs [OPTIONS] SUBCOMMAND\n"), std::string::npos);
}

TEST(sorvexfs_command_line, the_mount_helper_refuses_what_mount_never_gives)
{
	temp_directory dir;
	struct helper_case {
		const char *name;
		std::vector<std::string> arguments;
		std::string said;
	};
	const std::string usage = "sorvexfs: usage: mount.fuse.sorvexfs SOURCE MOUNTPOINT [-o "
				  "OPTIONS]; see 'sorvexfs mount --help'\n";
	// The first argument stands for SOURCE and the second for MOUNTPOINT. A value given as "-o
	// server_port=0" is reported under the flag's name, --server-port, just as on the sorvexfs
	// command line.
	const helper_case cases[] = {
		{"no mount point", {"sorvexfs"}, usage},
		{"three places", {"sorvexfs", dir.path(), "more"}, usage},
		{"unknown flag", {"sorvexfs", dir.path(), "-q"},
			"sorvexfs: unknown mount option -q; see 'sorvexfs mount --help'\n"},
		{"a setting out of range", {"sorvexfs", dir.path(), "-o", "server_port=0"},
			"sorvexfs: --server-port: Value 0 not in range 1 to 65535; see 'sorvexfs mount "
			"--help'\n"},
	};
	for (const helper_case &row : cases) {
		// The directory that holds the helper's link is also the mount point in the rows that have
		// one. It exists, so a row the program wrongly accepted would go on to mount there; status
		// 2 shows it stopped at the arguments.
		program_result result = run_as_helper(dir, row.arguments);
		EXPECT_EQ(result.exit_status, 2) << row.name << ": " << result.err;
		EXPECT_EQ(result.err, row.said) << row.name;
	}
}

// The "sorvexfs: settings: KEY = VALUE" lines a search prints with --debug.
std::vector<std::string> settings_read(const std::string &settings_file)
{
	// The search's exit status is not looked at, since the debug lines on stderr are all that is
	// wanted. The port is given on the command line in the same way for every settings file.
	program_result result = run_program(sorvexfs_argv({"search", "--debug", "--settings",
		settings_file, "--server-port", "1", "kernel"}));
	std::vector<std::string> lines;
	std::istringstream err(result.err);
	for (std::string line; std::getline(err, line);)
		if (line.rfind("sorvexfs: settings: ", 0) == 0)
			lines.push_back(line);
	return lines;
}

TEST(sorvexfs_command_line, the_example_settings_hold_the_built_in_values)
{
	temp_directory dir;
	std::string empty = dir.file("empty");
	{
		// The inner block closes the stream before the program is told to read the file.
		std::ofstream create(empty);
	}
	// A settings file that sets nothing leaves each printed value at its built-in one, so this
	// list follows the program and not a copy kept in the test.
	std::vector<std::string> built_in = settings_read(empty);
	// A setting added to or dropped from the debug output shows here as a wrong count, before the
	// longer comparison below.
	EXPECT_EQ(built_in.size(), 5u) << "server, max_nodes, max_results, sync_unlink, excerpts";
	// The volume logs reuse only when the file names it; 300 is its own value.
	built_in.push_back("sorvexfs: settings: reuse = 300");
	// Vectors are compared element by element, so the order counts too: the reuse line has to come
	// last, after the five others.
	EXPECT_EQ(settings_read(SORVEXFS_EXAMPLE_SETTINGS), built_in);
}

}  // namespace
