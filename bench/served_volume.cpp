// The benchmarks' served volume: settings and the volume's files under its
// temporary folder, port 80 mapped to its loopback server while it is mounted.
#include "served_volume.h"

#include <fstream>
#include <sys/stat.h>

#include "emul/descriptors.h"
#include "emul/driver_settings.h"
#include "emul/modules.h"
#include "emul/vfs.h"
#include "fs/fs_entry.h"
#include "host/status.h"

namespace {

// Bound on the entries read from one query.
const int entries_max = 10000;

}  // namespace

served_volume::served_volume(const std::string &settings, std::vector<loopback_script> scripts)
	: files("sorvexfs-bench"), server(std::move(scripts))
{
	mkdir(files.file("settings").c_str(), 0700);
	mkdir(files.file("root").c_str(), 0700);
	mkdir(files.file("root/tmp").c_str(), 0700);
	std::ofstream(files.file("settings/sorvexfs")) << "server 127.0.0.1\n" << settings;
	driver_settings_set_directory(files.file("settings"));
	descriptors_set_root(files.file("root"));
	socket_map_port_80(server.port());
	mounted = vfs_mount(&fs_entry, &id) == B_OK;
}

served_volume::~served_volume()
{
	if (mounted)
		vfs_unmount(id);
	socket_map_port_80(0);
	descriptors_set_root("");
	driver_settings_set_directory("/etc/sorvexfs");
}

int open_and_list(int32 volume_id, const char *predicate, void **cookie, int64 *folder)
{
	if (vfs_open_query(volume_id, predicate, cookie) != B_OK)
		return -1;
	for (int entries = 0; entries < entries_max; entries++) {
		vfs_entry entry;
		bool end = false;
		if (vfs_read_query(volume_id, *cookie, &entry, &end) != B_OK)
			return -1;
		if (end)
			return entries;
		if (folder != nullptr)
			*folder = entry.pino;
	}
	return -1;
}
