// `sorvexfs refresh`: has a running mount search a folder's words again and
// update the folder in place, by changing the folder's times as touch does;
// the mount runs the refresh for that change. A folder is named by its path,
// by its name in the mount point, or by the words of its search, which reach
// it through the mount's ?WORDS link.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include "frontends/cli/commands.h"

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
	std::string mount_point, error;
	if (!canonical_mount_point(command.mount_point, &mount_point, &error))
		return report_failure(error);
	std::string folder = folder_path(mount_point, command.folder_or_words);
	if (utimensat(AT_FDCWD, folder.c_str(), nullptr, 0) != 0) {
		int failure = errno;
		return report_failure("refresh of " + folder +
			" failed: " + std::strerror(failure) +
			(failure == EROFS ? " (not a search folder)"
					  : " (the mount's standard error says why)"));
	}
	return 0;
}
