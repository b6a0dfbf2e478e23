// A FUSE mount whose searches go to a scripted loopback server standing in for
// the search service: the settings file points the volume at 127.0.0.1 and
// holds the test's own lines, the server answers connections with the scripts
// in order. Skipped while the volume serves no queries.
#pragma once

#include <string>
#include <vector>

#include "helpers/loopback_server.h"
#include "helpers/program_runner.h"
#include "helpers/temp_directory.h"

// The settings lines a served mount has unless its test gives its own.
extern const char served_settings_lines[];

// Empty when the volume answers queries; otherwise why searches cannot be tested.
std::string queries_unserved();

// A settings file in dir: the loopback server's address, then lines.
std::string write_settings(const temp_directory &dir, const std::string &lines);

class served_mount_test : public fuse_mount_test {
protected:
	explicit served_mount_test(loopback_script script,
		std::string settings_lines = served_settings_lines);
	served_mount_test(std::vector<loopback_script> scripts, std::string settings_lines);
	void SetUp() override;
	std::vector<std::string> mount_arguments() override;
	// `sorvexfs query` of the words through the mount, run to its end.
	program_result query(const std::vector<std::string> &words);

	loopback_server server;
	temp_directory settings_dir;
	std::string settings_lines, settings;
};
