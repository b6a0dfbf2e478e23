// The served mount: settings file, loopback server and queries through the
// mount for the search tests.
#include "helpers/served_mount.h"

#include <fstream>

#include "emul/vfs.h"
#include "frontends/volume_setup.h"
#include "host/status.h"

const char served_settings_lines[] = "max_results 10\n";

std::string queries_unserved()
{
	mounted_volume volume;
	std::string error;
	if (!volume_mount(&volume, &error))
		return error;
	void *cookie = nullptr;
	// Not the file manager's form: a serving volume answers an empty query, offline.
	int32 status = vfs_open_query(volume.id, "(name==\"x\")", &cookie);
	if (status == B_OK)
		vfs_close_query(volume.id, cookie);
	volume_unmount(volume, &error);
	return status == B_HOST_ENOSYS
		? "the volume serves no queries yet (open_query answers ENOSYS)"
		: "";
}

std::string write_settings(const temp_directory &dir, const std::string &lines)
{
	std::string path = dir.file("sorvexfs.settings");
	std::ofstream(path) << "server 127.0.0.1\n" << lines;
	return path;
}

served_mount_test::served_mount_test(loopback_script script, std::string lines)
	: served_mount_test(std::vector<loopback_script>{std::move(script)}, std::move(lines))
{
}

served_mount_test::served_mount_test(std::vector<loopback_script> scripts, std::string lines)
	: server(std::move(scripts)), settings_lines(std::move(lines))
{
}

void served_mount_test::SetUp()
{
	std::string reason = queries_unserved();
	if (!reason.empty())
		GTEST_SKIP() << reason;
	settings = write_settings(settings_dir, settings_lines);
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
