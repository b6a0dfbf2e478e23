// `sorvexfs refresh`: has a running mount, through its control socket, search
// a folder's words again and update the folder in place, and says why when
// that fails. A folder is named by its path, by its name in the mount point,
// or by the words of its search, which reach it through the mount's ?WORDS
// link; the mount is told the folder's node id, its inode number.
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "frontends/cli/commands.h"
#include "frontends/control/control_channel.h"
#include "frontends/control/mount_identity.h"

namespace {

const char search_link_lead[] = "?";

// The folder the arguments name under the mount point.
std::string folder_path(const std::string &mount_point, const std::vector<std::string> &given)
{
	struct stat st;
	if (given.size() == 1) {
		if (given[0].find('/') != std::string::npos && stat(given[0].c_str(), &st) == 0)
			return given[0];
		std::string inside = mount_point + "/" + given[0];
		if (lstat(inside.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
			return inside;
	}
	std::string words;
	for (const std::string &word : given)
		words += (words.empty() ? "" : " ") + word;
	return mount_point + "/" + search_link_lead + words;
}

}  // namespace

int run_refresh(const refresh_command &command)
{
	std::string mount_point, socket_path, device, error;
	if (!canonical_mount_point(command.mount_point, &mount_point, &error))
		return report_failure(error);
	std::string folder = folder_path(mount_point, command.folder_or_words);
	struct stat folder_st, mount_st;
	// Stating the ?WORDS link runs its search, or finds the folder it made.
	if (stat(folder.c_str(), &folder_st) != 0) {
		int failure = errno;
		return report_failure(folder + ": " + std::strerror(failure));
	}
	if (stat(mount_point.c_str(), &mount_st) != 0 || folder_st.st_dev != mount_st.st_dev ||
		!S_ISDIR(folder_st.st_mode))
		return report_failure(folder + " is no folder of the mount at " + mount_point);
	control_answer answer;
	if (!device_of_path(mount_point, &device, &error) ||
		!control_socket_path(mount_point, false, &socket_path, &error) ||
		!control_refresh(socket_path, device, (int64_t)folder_st.st_ino, &answer, &error))
		return report_failure(
			"no sorvexfs mount answers for " + mount_point + " (" + error + ")");
	if (!answer.ok)
		return report_failure("refresh of " + folder + " failed: " + answer.failure);
	return 0;
}
