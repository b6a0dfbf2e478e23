// Mounts known by device number, read from /proc/self/mountinfo through
// libmount, and from stat.
#include "frontends/control/mount_identity.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <libmount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <vector>

namespace {

const char mount_table[] = "/proc/self/mountinfo";
const char sorvexfs_type[] = "fuse.sorvexfs";

struct mount_entry {
	std::string device, mount_point, type;
};

// Table entries and stat results both pass through here, so devices can be compared as plain
// strings: major 0, minor 53 gives "0:53" from either source.
std::string device_text(dev_t device)
{
	return std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

// The mounts of this process's namespace, bottom first, as libmount reads
// them (paths unescaped); false when the table cannot be read.
bool read_mounts(std::vector<mount_entry> *entries)
{
	libmnt_table *table = mnt_new_table_from_file(mount_table);
	if (table == nullptr)
		return false;
	libmnt_iter *at = mnt_new_iter(MNT_ITER_FORWARD);
	libmnt_fs *fs = nullptr;
	// mnt_table_next_fs returns 0 for each entry and nonzero at the end of the table or on an
	// error.
	while (at != nullptr && mnt_table_next_fs(table, at, &fs) == 0) {
		const char *point = mnt_fs_get_target(fs);
		const char *type = mnt_fs_get_fstype(fs);
		// The strings belong to libmount's entry, so they are copied here, before the table is
		// released below.
		entries->push_back(mount_entry{device_text(mnt_fs_get_devno(fs)),
			point != nullptr ? point : "", type != nullptr ? type : ""});
	}
	mnt_free_iter(at);
	mnt_unref_table(table);
	return true;
}

// An unreadable table gives an empty list, which callers take as nothing mounted;
// path_on_sorvexfs_mount calls read_mounts itself to report that case.
std::vector<mount_entry> mounts()
{
	std::vector<mount_entry> entries;
	read_mounts(&entries);
	return entries;
}

// The topmost mount at the mount point; false when nothing is mounted there.
bool top_mount(const std::string &mount_point, mount_entry *top)
{
	bool found = false;
	for (const mount_entry &entry : mounts()) {
		// No early exit: entries come bottom first, so the last match wins. With 0:50 and then
		// 0:53 at one point, top ends as 0:53.
		if (entry.mount_point == mount_point) {
			*top = entry;
			found = true;
		}
	}
	return found;
}

}  // namespace

bool sorvexfs_mount_device(const std::string &mount_point, std::string *device)
{
	mount_entry top;
	if (!top_mount(mount_point, &top) || top.type != sorvexfs_type)
		return false;
	*device = top.device;
	return true;
}

std::vector<std::string> sorvexfs_mount_points()
{
	std::vector<std::string> points;
	// Stacked mounts repeat their point in the table, hence the listed test. Each lookup reads the
	// table afresh, so a mount gone since the loop's own reading is left out.
	for (const mount_entry &entry : mounts()) {
		std::string device;
		bool listed =
			std::find(points.begin(), points.end(), entry.mount_point) != points.end();
		if (!listed && sorvexfs_mount_device(entry.mount_point, &device))
			points.push_back(entry.mount_point);
	}
	return points;
}

bool another_mount_on_top(const std::string &mount_point, const std::string &device)
{
	mount_entry top;
	// False also when nothing is mounted at the point.
	return top_mount(mount_point, &top) && top.device != device;
}

bool device_mounted_at(const std::string &mount_point, const std::string &device)
{
	// A covered mount still counts: with 0:50 beneath 0:53, this is true for 0:50, and so is
	// another_mount_on_top.
	for (const mount_entry &entry : mounts())
		if (entry.mount_point == mount_point && entry.device == device)
			return true;
	return false;
}

bool device_of_path(const std::string &path, std::string *device, std::string *error)
{
	struct stat st;
	// stat follows symbolic links, so a link gives the device its target is on.
	if (stat(path.c_str(), &st) != 0) {
		*error = path + ": " + std::strerror(errno);
		return false;
	}
	*device = device_text(st.st_dev);
	return true;
}

bool path_on_sorvexfs_mount(const std::string &path, std::string *error)
{
	std::string device;
	if (!device_of_path(path, &device, error))
		return false;
	std::vector<mount_entry> entries;
	if (!read_mounts(&entries)) {
		*error = std::string("cannot read ") + mount_table;
		return false;
	}
	// The latest mount of the device is the one the path is on.
	for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry)
		if (entry->device == device) {
			if (entry->type == sorvexfs_type)
				return true;
			break;
		}
	*error = path + " is not on a sorvexfs mount";
	return false;
}
