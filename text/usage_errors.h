// Command lines that cannot be used, said the same way by every program: the
// program's name, the problem, and where the help is; exit status 2. A
// command line that asks for help or the version is answered instead.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

const int usage_exit_status = 2;

// "PROGRAM: PROBLEM; see 'PROGRAM [COMMAND] --help'", without a newline.
std::string usage_line(const std::string &program, const std::string &command,
	const std::string &problem);

// Prints what the failed parse of app means on stderr (help and the version
// on stdout, the short usage for a bare program) and returns the exit
// status: 0 for help and the version, else usage_exit_status.
int usage_failure(CLI::App &app, const CLI::ParseError &failure);
