// The setting sync_unlink, which removes a search folder as the query that made
// it ends: `sorvexfs query` and `sorvexfs search` still print every hit, read
// while the query was open, and the folder is gone afterwards.
#include <gtest/gtest.h>

#include "helpers/served_mount.h"

namespace {

class sync_unlink_fuse_test : public served_mount_test {
protected:
	sync_unlink_fuse_test() : served_mount_test(served_response) {}
	std::vector<std::string> mount_arguments() override
	{
		settings = write_settings(settings_dir, "sync_unlink true\n");
		return served_mount_test::mount_arguments();
	}
};

TEST_F(sync_unlink_fuse_test, query_prints_the_hits_of_a_folder_that_goes_as_it_ends)
{
	program_result result = query({"kernel"});
	ASSERT_EQ(result.exit_status, 0) << result.err << mount_log();
	EXPECT_EQ(lines_of(result.out), hit_paths("kernel"));
	EXPECT_EQ(listing(mount_point),
		(std::vector<std::string>{"..", ".", "Author", "README", "Search Sorvex"}));
}

class sync_unlink_search_test : public search_command_fixture {};

TEST_F(sync_unlink_search_test, search_prints_every_hit)
{
	settings = write_settings(settings_dir, "sync_unlink true\n");
	loopback_server server({loopback_script::whole(served_response)});
	program_result result = search(server.port(), {});
	ASSERT_EQ(result.exit_status, 0) << result.err;
	std::vector<std::string> lines = lines_of(result.out);
	ASSERT_EQ(lines.size(), page_titles.size()) << result.out;
	for (size_t i = 0; i < lines.size(); i++)
		EXPECT_EQ(lines[i],
			std::to_string(i + 1) + "\t" + page_titles[i] + "\t" + page_urls[i]);
}

TEST(sync_unlink_help, the_commands_say_the_folder_goes_when_the_query_ends)
{
	for (const char *command : {"query", "search"}) {
		program_result help = run_program(sorvexfs_argv({command, "--help"}));
		EXPECT_EQ(help.exit_status, 0) << command;
		EXPECT_NE(help.out.find("sync_unlink"), std::string::npos) << command;
		EXPECT_NE(help.out.find("goes when the query"), std::string::npos)
			<< command << ": " << help.out;
	}
}

}  // namespace
