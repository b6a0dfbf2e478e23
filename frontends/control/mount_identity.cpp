// Mounts known by device number, read from /proc/self/mountinfo and stat.
#include "frontends/control/mount_identity.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <vector>

namespace {

const char sorvexfs_type[] = "fuse.sorvexfs";

struct mount_entry {
	std::string device, mount_point, type;
};

bool is_octal(char c)
{
	return c >= '0' && c <= '7';
}

// mountinfo writes space, tab, newline and backslash in paths as \ooo.
std::string unescaped(const std::string &field)
{
	std::string text;
	for (size_t i = 0; i < field.size(); i++) {
		if (field[i] == '\\' && i + 3 < field.size() && is_octal(field[i + 1]) &&
			is_octal(field[i + 2]) && is_octal(field[i + 3])) {
			text += (char)((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
				(field[i + 3] - '0'));
			i += 3;
		} else {
			text += field[i];
		}
	}
	return text;
}

// The mounts of this process's namespace, bottom first.
std::vector<mount_entry> mounts()
{
	std::vector<mount_entry> entries;
	std::ifstream in("/proc/self/mountinfo");
	for (std::string line; std::getline(in, line);) {
		std::istringstream fields(line);
		std::string id, parent, device, root, point, field;
		if (!(fields >> id >> parent >> device >> root >> point))
			continue;
		while (fields >> field && field != "-") {
		}
		std::string type;
		fields >> type;
		entries.push_back(mount_entry{device, unescaped(point), type});
	}
	return entries;
}

// The topmost mount at the mount point; false when nothing is mounted there.
bool top_mount(const std::string &mount_point, mount_entry *top)
{
	bool found = false;
	for (const mount_entry &entry : mounts()) {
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

bool another_mount_on_top(const std::string &mount_point, const std::string &device)
{
	mount_entry top;
	return top_mount(mount_point, &top) && top.device != device;
}

bool device_mounted_at(const std::string &mount_point, const std::string &device)
{
	for (const mount_entry &entry : mounts())
		if (entry.mount_point == mount_point && entry.device == device)
			return true;
	return false;
}

bool device_of_path(const std::string &path, std::string *device, std::string *error)
{
	struct stat st;
	if (stat(path.c_str(), &st) != 0) {
		*error = path + ": " + std::strerror(errno);
		return false;
	}
	*device = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
	return true;
}
