// Which mount a mount point shows. A path alone does not tell: a mount may be
// lazily unmounted while its process lives on, or another mount may be stacked
// on the same point. A mount is known by the device number of its root,
// "MAJOR:MINOR" as /proc/self/mountinfo writes it, which the kernel gives each
// FUSE mount of its own.
#pragma once

#include <string>
#include <vector>

// The device of the topmost mount at the mount point (canonical) when it is a
// sorvexfs mount; false otherwise.
bool sorvexfs_mount_device(const std::string &mount_point, std::string *device);
// The points where a sorvexfs mount is the topmost, in mount order.
std::vector<std::string> sorvexfs_mount_points();
// Whether another mount than that of the device is the topmost at the point.
bool another_mount_on_top(const std::string &mount_point, const std::string &device);
// Whether the mount of that device is mounted at the mount point, in any layer.
bool device_mounted_at(const std::string &mount_point, const std::string &device);
// The device of the file system a path is on, as stat shows it.
bool device_of_path(const std::string &path, std::string *device, std::string *error);
// Whether the file system a path is on is a sorvexfs mount; false with a
// message otherwise.
bool path_on_sorvexfs_mount(const std::string &path, std::string *error);
