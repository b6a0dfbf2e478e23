// The loopback-served volume shared by the query, front-end and reliability
// tests.
#include "helpers/query_fixture.h"

#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "emul/descriptors.h"
#include "emul/driver_settings.h"
#include "emul/modules.h"
#include "fs/fs_entry.h"
#include "host/status.h"
#include "helpers/host_reads.h"
#include "test_support/results_page.h"

// Gives each test a private directory, a settings file and a loopback server, and has all three in
// place before the base fixture mounts the volume. Every serve call replaces the server and points
// port 80 at the new one, so a query run afterwards meets the scripts just passed. Tear-down goes
// the other way: the volume is unmounted first, then the process-wide settings are put back.
void query_test::write_settings(const std::string &extra)
{
	std::ofstream(files->file("settings/sorvexfs")) << "server 127.0.0.1\nmax_results 50\n"
							<< extra;
}

void query_test::SetUp()
{
	files = std::make_unique<temp_directory>("sorvexfs-query");
	mkdir(files->file("settings").c_str(), 0700);
	mkdir(files->file("root").c_str(), 0700);
	mkdir(files->file("root/tmp").c_str(), 0700);
	write_settings("");
	driver_settings_set_directory(files->file("settings"));
	descriptors_set_root(files->file("root"));
	serve_page("");
	volume_test::SetUp();
}

void query_test::TearDown()
{
	volume_test::TearDown();
	socket_map_port_80(0);
	server.reset();
	descriptors_set_root("");
	driver_settings_set_directory("/etc/sorvexfs");
}

void query_test::remount_with(const std::string &settings)
{
	ASSERT_EQ(vfs_unmount(vid), B_OK);
	// Cleared before the new mount, so that tear-down does not try to unmount a volume that failed
	// to come back.
	mounted = false;
	write_settings(settings);
	ASSERT_EQ(vfs_mount(&fs_entry, &vid), B_OK);
	mounted = true;
	root = vfs_root_id(vid);
}

void query_test::serve(std::vector<loopback_script> scripts)
{
	// The old server goes before the new one is built; assignment alone would have both alive for
	// a moment.
	server.reset();
	server = std::make_unique<loopback_server>(std::move(scripts));
	socket_map_port_80(server->port());
}

void query_test::serve_page(const std::string &page)
{
	serve({loopback_script::whole(http_ok(page))});
}

std::string query_test::predicate_for(const std::string &words)
{
	std::string escaped;
	for (char c : words) {
		// The words a"b become a\"b, so a quote in them cannot end the pattern early.
		if (c == '"' || c == '\\')
			escaped += '\\';
		escaped += c;
	}
	return "((name==\"*" + escaped + "*\")&&(BEOS:TYPE==\"application/x-vnd.Be-bookmark\"))";
}

int32 query_test::run_query(const std::string &predicate, std::vector<vfs_entry> *entries)
{
	void *cookie = nullptr;
	int32 status = vfs_open_query(vid, predicate.c_str(), &cookie);
	if (status != B_OK)
		return status;
	for (int guard = 0; guard < 10000; guard++) {
		vfs_entry entry;
		bool end = false;
		status = vfs_read_query(vid, cookie, &entry, &end);
		if (status != B_OK || end)
			break;
		if (entries != nullptr)
			entries->push_back(entry);
	}
	// Closed even after a failed read, whose status then wins over that of the close.
	int32 closed = vfs_close_query(vid, cookie);
	return status != B_OK ? status : closed;
}

std::vector<std::string> query_test::requests()
{
	return server->requests();
}

std::string query_test::dump_file()
{
	std::ifstream in(files->file("root/tmp/sorvex.html"));
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

std::string query_test::string_attr(int64 id, const char *name)
{
	bytes value = read_whole_attr(vid, id, name, 0x43535452);
	return value.empty() ? std::string() : std::string(value.begin(), value.end() - 1);
}
