// The served mount of the search tests: a settings file naming the loopback
// address, the server's port given to the mount, and the page it serves.
#include "helpers/served_mount.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/xattr.h>

#include "emul/vfs.h"
#include "frontends/volume/volume_setup.h"
#include "host/status.h"

// Points a FUSE mount, or a single `sorvexfs search` process, at a scripted loopback server and
// holds the page and hit lists that tests compare with. Both fixtures first probe the volume
// inside the test process and skip when it serves no queries. The settings file has to exist
// before the mount starts, because the base SetUp calls back into mount_arguments for its path and
// the server's port. After that, query and search each run the program and return its result.
const char served_response[] =
	"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
	"<html><head><title>Sorvex Search</title></head><body>\n"
	"<td>Results <b>1</b> - <b>3</b> of about 3.</td>\n"
	"<p class=g><a class=l href=\"http://one.example/\">First <b>kernel</b> hit</a>"
	" <a class=fl href=\"http://cache.example/1\">Cached</a>\n"
	"<p class=g><a class=l href=\"http://two.example/\">Second hit</a>\n"
	"<p class=g><a class=l href=\"http://three.example/\">Third/hit</a>\n"
	"</body></html>\n";

// These three lists run parallel to the hits in served_response, index by index. Titles have their
// tags stripped, and a name differs from its title where that holds a slash: "Third/hit" becomes
// "Third_hit".
const std::vector<std::string> page_titles = {"First kernel hit", "Second hit", "Third/hit"};
const std::vector<std::string> page_names = {"First kernel hit", "Second hit", "Third_hit"};
const std::vector<std::string> page_urls = {"http://one.example/", "http://two.example/",
	"http://three.example/"};

// A volume that cannot be mounted gives its error as the reason. Of the query results only
// B_HOST_ENOSYS counts as unserved; any other failure lets the tests run and show it.
std::string queries_unserved()
{
	mounted_volume volume;
	std::string error;
	if (!volume_mount(&volume, &error))
		return error;
	void *cookie = nullptr;
	// Not the file manager's form: a serving volume answers an empty query, offline.
	int32 status = vfs_open_query(volume.id, "(name==\"x\")", &cookie);
	// The cookie is there to close only after a successful open, and it is closed before the
	// volume goes away.
	if (status == B_OK)
		vfs_close_query(volume.id, cookie);
	volume_unmount(volume, &error);
	return status == B_HOST_ENOSYS
		? "the volume serves no queries yet (open_query answers ENOSYS)"
		: "";
}

std::vector<std::string> lines_of(const std::string &text)
{
	std::vector<std::string> lines;
	std::string line;
	std::istringstream in(text);
	// A final newline adds no empty line: "a\nb\n" gives two lines, and empty text gives none.
	while (std::getline(in, line))
		lines.push_back(line);
	return lines;
}

std::string xattr(const std::string &path, const char *name)
{
	char value[4096];
	ssize_t size = getxattr(path.c_str(), name, value, sizeof(value));
	// The value comes without a terminator, so its length is taken from size. One longer than 4096
	// bytes fails with ERANGE and is returned as that error's text.
	return size < 0 ? "<" + std::string(strerror(errno)) + ">"
			: std::string(value, (size_t)size);
}

std::string write_settings(const temp_directory &dir, const std::string &first_lines)
{
	std::string path = dir.file("sorvexfs.settings");
	// The temporary stream is destroyed at the end of this statement, which flushes and closes the
	// file before its path is returned. Lines passed in need their own newline, as in "max_results
	// 1000\n", or "server" would join the last one.
	std::ofstream(path) << first_lines << "server 127.0.0.1\nmax_results 10\n";
	return path;
}

served_mount_test::served_mount_test(const char *response)
	: served_mount_test(loopback_script::whole(response))
{
}

served_mount_test::served_mount_test(loopback_script script)
	: served_mount_test(std::vector<loopback_script>{std::move(script)})
{
}

// The other two constructors end here, each wrapping its argument one step further: text to
// script, script to a list of one.
served_mount_test::served_mount_test(std::vector<loopback_script> scripts, std::string lines)
	: server(std::move(scripts)), first_settings_lines(std::move(lines))
{
}

void served_mount_test::SetUp()
{
	std::string reason = queries_unserved();
	if (!reason.empty())
		GTEST_SKIP() << reason;
	settings = write_settings(settings_dir, first_settings_lines);
	// Comes last because it starts the mount, which reads settings through mount_arguments.
	fuse_mount_test::SetUp();
}

std::vector<std::string> served_mount_test::mount_arguments()
{
	return {"--settings", settings, "--server-port", std::to_string(server.port())};
}

program_result served_mount_test::query(const std::vector<std::string> &words)
{
	std::vector<std::string> arguments = {"query", mount_point};
	arguments.insert(arguments.end(), words.begin(), words.end());
	return run_program(sorvexfs_argv(arguments), 60000);
}

std::vector<std::string> served_mount_test::hit_paths(const std::string &folder) const
{
	std::vector<std::string> paths;
	// Built from page_names, since a title's slash would split the path: the third hit in "docs"
	// ends in "/docs/Third_hit".
	for (const std::string &name : page_names)
		paths.push_back(mount_point + "/" + folder + "/" + name);
	return paths;
}

void search_command_fixture::SetUp()
{
	std::string reason = queries_unserved();
	if (!reason.empty())
		GTEST_SKIP() << reason;
	settings = write_settings(settings_dir);
	// No mount is made here; the variable only has to be set before search starts the program.
	setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
}

void search_command_fixture::TearDown()
{
	unsetenv("XDG_RUNTIME_DIR");
}

program_result search_command_fixture::search(uint16_t port, const std::vector<std::string> &extra)
{
	std::vector<std::string> arguments = {"search", "kernel", "--settings", settings,
		"--server-port", std::to_string(port)};
	arguments.insert(arguments.end(), extra.begin(), extra.end());
	return run_program(sorvexfs_argv(arguments), 60000);
}
