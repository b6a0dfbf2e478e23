// Host options and the volume's mount and unmount for the front ends.
#include "frontends/volume_setup.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "emul/debug_log.h"
#include "emul/driver_settings.h"
#include "emul/heap.h"
#include "emul/modules.h"
#include "emul/vfs.h"
#include "frontends/host_errno.h"
#include "fs/fs_entry.h"
#include "host/status.h"

namespace {

const char settings_name[] = "sorvexfs";

// 0 and the absolute path (the reader runs at mount, after a daemon has left
// its directory), or the errno that keeps the file from being read.
int readable_file(const std::string &path, std::string *absolute)
{
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return errno;
	struct stat st;
	int failure = fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
	close(fd);
	char resolved[PATH_MAX];
	if (failure == 0 && realpath(path.c_str(), resolved) == nullptr)
		failure = errno;
	if (failure == 0)
		*absolute = resolved;
	return failure;
}

// References nobody gave back: the host's own on the root is the only one due.
int64 references_left(const mounted_volume &volume)
{
	vfs_fs_info info;
	if (vfs_fs_stat(volume.id, &info) != B_OK)
		return 0;
	int64 left = 0;
	for (int64 id = 1; id <= info.total_nodes; id++)
		left += vfs_reference_count(volume.id, id) - (id == volume.root ? 1 : 0);
	return left;
}

}  // namespace

bool volume_apply_options(const volume_options &options, std::string *error)
{
	if (!options.settings_file.empty()) {
		std::string absolute;
		int failure = readable_file(options.settings_file, &absolute);
		if (failure != 0) {
			*error = "cannot read settings file " + options.settings_file + ": " +
				std::strerror(failure);
			return false;
		}
		driver_settings_set_file(settings_name, absolute);
	}
	socket_map_port_80((uint16_t)options.server_port);
	socket_set_exchange_limit_ms((int64_t)options.timeout_seconds * 1000);
	if (options.debug)  // without it, the host's own SORVEXFS_DEBUG=1 still holds
		debug_log_mirror(true);
	return true;
}

bool volume_mount(mounted_volume *volume, std::string *error)
{
	volume->heap_baseline = heap_live_blocks();
	int32 status = vfs_mount(&fs_entry, &volume->id);
	if (status != B_OK) {
		*error = "mounting the volume failed: " + host_status_text(status);
		return false;
	}
	volume->root = vfs_root_id(volume->id);
	return true;
}

bool volume_unmount(const mounted_volume &volume, std::string *error)
{
	int64 references = references_left(volume);
	int32 status = vfs_unmount(volume.id);
	if (status != B_OK) {
		*error = "unmounting the volume failed: " + host_status_text(status);
		return false;
	}
	int64_t blocks = heap_live_blocks() - volume.heap_baseline;
	if (references != 0 || blocks != 0) {
		*error = "the volume was unmounted with " + std::to_string(references) +
			" node references held and left " + std::to_string(blocks) +
			" kernel heap blocks behind";
		return false;
	}
	return true;
}
