// What `sorvexfs --version` says: the program and its version, the libfuse it
// runs on and, since only a mount learns it from the kernel, the kernel's FUSE
// protocol as the first of this user's mounts that answers tells it.
#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>

#include "frontends/cli/commands.h"
#include "frontends/control/control_channel.h"
#include "frontends/control/mount_identity.h"

std::string version_text()
{
	std::string text = std::string("sorvexfs ") + SORVEXFS_VERSION + "\nlibfuse " +
		fuse_pkgversion() + "\nFUSE kernel protocol ";
	std::string protocol;
	for (const std::string &mount_point : sorvexfs_mount_points())
		if (control_fuse_protocol(mount_point, &protocol))
			return text + protocol + " (told by the mount at " + mount_point + ")";
	return text + "unknown: only a running mount learns it; ask again while one runs";
}
