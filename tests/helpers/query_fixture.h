// A mounted volume whose search service is a loopback server of the test's
// making: the settings file is written for each test (nothing carries over from
// an earlier mount), the volume's files (the dump) live below a private root,
// and the volume's port-80 connects go to the server.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "test_support/loopback_server.h"
#include "test_support/temp_directory.h"
#include "helpers/volume_fixture.h"

class query_test : public volume_test {
protected:
	void SetUp() override;
	void TearDown() override;

	// Unmounts and mounts again with these extra settings lines.
	void remount_with(const std::string &settings);
	// Serves these responses, one per connection, from now on.
	void serve(std::vector<loopback_script> scripts);
	void serve_page(const std::string &page);

	// The file manager's predicate for the words (quotes and backslashes escaped).
	static std::string predicate_for(const std::string &words);
	// Opens, reads every entry, closes; the entries go to *entries when given.
	int32 run_query(const std::string &predicate, std::vector<vfs_entry> *entries = nullptr);
	std::vector<std::string> requests();
	std::string dump_file();  // what the volume left at its dump path
	std::string string_attr(int64 id, const char *name);

	std::unique_ptr<temp_directory> files;
	std::unique_ptr<loopback_server> server;

private:
	void write_settings(const std::string &extra);
};
