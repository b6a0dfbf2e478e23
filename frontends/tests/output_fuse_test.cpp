// What the commands print for hits whose titles hold control characters or
// bytes that are no UTF-8: one line a hit with those quoted, paths as they are
// with -0, and JSON lines that a strict reader takes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "helpers/served_mount.h"

namespace {

// Three titles, with a line feed, an escape byte and a lone 0xff, go through both ways of
// searching: a query through the mount, and the search command against a loopback server of its
// own. Both fixtures serve this page, and the tests compare what is printed in full. The quoted
// and JSON forms are spelled out in the tests, while titles holds the raw bytes that file names
// keep.
const char control_titles_page[] =
	"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
	"<html><head><title>Sorvex Search</title></head><body>\n"
	"<td>Results <b>1</b> - <b>3</b> of about 3.</td>\n"
	"<p class=g><a class=l href=\"http://one.example/\">Line&#10;break</a>\n"
	"<p class=g><a class=l href=\"http://two.example/\">Esc\x1b[31mred</a>\n"
	"<p class=g><a class=l href=\"http://three.example/\">Bad\xff"
	"byte</a>\n"
	"</body></html>\n";

// The last literal is split because a hex escape takes in every hex digit after it: unsplit, the
// 'b' of "byte" would join \xff.
const std::vector<std::string> titles = {"Line\nbreak", "Esc\x1b[31mred",
	"Bad\xff"
	"byte"};

class output_fuse_test : public served_mount_test {
protected:
	output_fuse_test() : served_mount_test(control_titles_page) {}
};

TEST_F(output_fuse_test, query_prints_one_line_a_hit_with_controls_quoted)
{
	program_result result = query({"kernel"});
	ASSERT_EQ(result.exit_status, 0) << result.err;
	const std::string folder = mount_point + "/kernel/";
	// A raw line feed in the first path would give four lines here instead of three.
	EXPECT_EQ(lines_of(result.out),
		(std::vector<std::string>{"'" + folder + "Line'$'\\n''break'",
			"'" + folder + "Esc'$'\\033''[31mred'",
			"'" + folder + "Bad'$'\\377''byte'"}));
}

TEST_F(output_fuse_test, query_with_null_prints_each_path_as_it_is)
{
	for (const char *option : {"-0", "--null"}) {
		program_result result = query({option, "kernel"});
		ASSERT_EQ(result.exit_status, 0) << option << ": " << result.err;
		std::string expected;
		// The null is added as a char; a "\0" literal would append nothing.
		for (const std::string &title : titles)
			expected += mount_point + "/kernel/" + title + '\0';
		EXPECT_EQ(result.out, expected) << option;
		for (const std::string &title : titles) {
			struct stat st;
			EXPECT_EQ(stat((mount_point + "/kernel/" + title).c_str(), &st), 0)
				<< title;
		}
	}
}

class search_output_test : public search_command_fixture {
protected:
	loopback_server server{{loopback_script::whole(control_titles_page)}};
};

TEST_F(search_output_test, prints_one_line_a_hit_with_controls_quoted)
{
	program_result result = search(server.port(), {});
	ASSERT_EQ(result.exit_status, 0) << result.err;
	EXPECT_EQ(result.out,
		"1\t'Line'$'\\n''break'\thttp://one.example/\n"
		"2\t'Esc'$'\\033''[31mred'\thttp://two.example/\n"
		"3\t'Bad'$'\\377''byte'\thttp://three.example/\n");
}

TEST_F(search_output_test, json_lines_are_valid_utf8_json)
{
	program_result result = search(server.port(), {"--json"});
	ASSERT_EQ(result.exit_status, 0) << result.err;
	std::vector<std::string> lines = lines_of(result.out);
	ASSERT_EQ(lines.size(), titles.size()) << result.out;
	// JSON text has to be UTF-8, so the lone 0xff comes back as U+FFFD, the bytes ef bf bd. The
	// line feed and the escape byte survive the round trip unchanged.
	const std::string expected_titles[] = {"Line\nbreak", "Esc\x1b[31mred",
		"Bad\xef\xbf\xbd"
		"byte"};
	for (size_t i = 0; i < lines.size(); i++) {
		// The last argument turns exceptions off, so a line that is not valid JSON gives a
		// discarded value and the check below can print it.
		nlohmann::json hit = nlohmann::json::parse(lines[i], nullptr, false);
		ASSERT_FALSE(hit.is_discarded()) << lines[i];
		EXPECT_EQ(hit["rank"], (int)i + 1);
		EXPECT_EQ(hit["title"], expected_titles[i]) << lines[i];
	}
}

}  // namespace
