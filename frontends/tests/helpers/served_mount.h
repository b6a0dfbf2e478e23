// A FUSE mount whose searches go to a scripted loopback server, for the tests
// of searches end to end, and small readers of what they print and show.
#pragma once

#include <string>
#include <vector>

#include "helpers/loopback_server.h"
#include "helpers/program_runner.h"

// Empty when the volume answers queries; otherwise why these tests cannot run.
std::string queries_unserved();
std::vector<std::string> lines_of(const std::string &text);
// An extended attribute's value, or "<error text>".
std::string xattr(const std::string &path, const char *name);
// A settings file in dir pointing the volume at the loopback server's address,
// with the extra lines after the defaults.
std::string write_settings(const temp_directory &dir, const std::string &extra = "");

// Skipped while the volume serves no queries.
class served_mount_test : public fuse_mount_test {
protected:
	explicit served_mount_test(const char *response)
		: served_mount_test(loopback_script::whole(response))
	{
	}
	explicit served_mount_test(loopback_script script) : server({std::move(script)}) {}
	void SetUp() override;
	std::vector<std::string> mount_arguments() override;
	// Extra lines of the mount's settings file.
	virtual std::string extra_settings() { return ""; }
	program_result query(const std::vector<std::string> &words);

	loopback_server server;
	temp_directory settings_dir;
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
