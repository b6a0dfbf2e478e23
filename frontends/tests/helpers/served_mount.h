// A FUSE mount whose searches go to a scripted loopback server, for tests of
// searching through the mount: the response it usually serves (a three-hit
// results page), the names and URLs of those hits, and `sorvexfs query` run
// against it. The settings file names the server's address, then the test's
// own lines.
#pragma once

#include <string>
#include <vector>

#include "test_support/loopback_server.h"
#include "helpers/program_runner.h"

extern const char served_response[];
extern const std::vector<std::string> page_titles, page_names, page_urls;

// Empty when the volume answers queries; otherwise why these tests cannot run.
std::string queries_unserved();
std::vector<std::string> lines_of(const std::string &text);
// An extended attribute's value, or "<error text>".
std::string xattr(const std::string &path, const char *name);
// A settings file pointing the volume at the loopback server's address, after
// the given lines, whose keys take precedence.
std::string write_settings(const temp_directory &dir, const std::string &first_lines = "");

class served_mount_test : public fuse_mount_test {
protected:
	explicit served_mount_test(const char *response);
	explicit served_mount_test(loopback_script script);
	explicit served_mount_test(std::vector<loopback_script> scripts,
		std::string first_settings_lines = "");
	void SetUp() override;
	std::vector<std::string> mount_arguments() override;
	program_result query(const std::vector<std::string> &words);
	// The paths `sorvexfs query` prints for the page's hits in the folder.
	std::vector<std::string> hit_paths(const std::string &folder) const;

	loopback_server server;
	temp_directory settings_dir;
	std::string first_settings_lines;  // ahead of the usual ones, taking precedence
	std::string settings;
};

// `sorvexfs search` in its own process, with a runtime directory of its own.
// Skipped while the volume serves no queries.
class search_command_fixture : public ::testing::Test {
protected:
	void SetUp() override;
	void TearDown() override;
	// Searches for "kernel" at the loopback server on port.
	program_result search(uint16_t port, const std::vector<std::string> &extra);

	temp_directory settings_dir, runtime;
	std::string settings;
};
