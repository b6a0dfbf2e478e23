// `sorvexfs query`: asks a running mount, through its control socket, to run a
// query, and prints the bookmarks found as absolute paths, in page order: one a
// line with control characters quoted, each as it is ended by a NUL, or one
// JSON object a line with the path and the hit's attributes, which the mount
// reads for it (a bookmark shown as a symbolic link keeps no attributes Linux
// would read).
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <nlohmann/json.hpp>

#include "frontends/cli/commands.h"
#include "frontends/control/control_channel.h"
#include "frontends/control/mount_identity.h"
#include "text/printed_text.h"
#include "frontends/volume/status_words.h"
#include "frontends/volume/user_messages.h"
#include "frontends/volume/volume_query.h"

int report_failure(const std::string &message)
{
	say(message_level::error, printable_text(message));
	return 1;
}

bool canonical_mount_point(const std::string &given, std::string *path, std::string *error)
{
	char resolved[PATH_MAX];
	struct stat st;
	struct statfs fs;
	// The kernel may answer stat from its cache for a while after a mount's
	// process died; statfs always asks the file system.
	if (realpath(given.c_str(), resolved) == nullptr || stat(resolved, &st) != 0 ||
		statfs(resolved, &fs) != 0) {
		int failure = errno;
		*error = "mount point " + given + ": " + std::strerror(failure);
		// What a mount that was killed leaves behind until it is unmounted.
		if (failure == ENOTCONN)
			*error += "; a mount that ended without unmounting is still there: run "
				  "'fusermount3 -u " +
				given + "' first";
		return false;
	}
	if (!S_ISDIR(st.st_mode)) {
		*error = "mount point " + given + " is not a directory";
		return false;
	}
	*path = resolved;
	return true;
}

namespace {

// The mount's JSON object of attributes, with the path, as one line.
std::string json_line(const std::string &path, const std::string &attributes)
{
	nlohmann::json line = {{"path", path}};
	line["attributes"] = nlohmann::json::parse(attributes, nullptr, false);
	return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

int run_query(const query_command &command)
{
	std::string mount_point, socket_path, error;
	if (!canonical_mount_point(command.mount_point, &mount_point, &error))
		return report_failure(error);
	std::string predicate = command.predicate.empty() ? bookmark_query_predicate(command.words)
							  : command.predicate;
	control_answer answer;
	std::string device;
	if (!device_of_path(mount_point, &device, &error) ||
		!control_socket_path(mount_point, false, &socket_path, &error) ||
		!control_ask(socket_path, device, predicate, &answer, &error, command.json))
		return report_failure("no sorvexfs mount answers for " + mount_point + ": " +
			error + "; mount it with 'sorvexfs mount " + mount_point + "'");
	if (!answer.ok)
		return report_failure("search failed: " + answer.failure);
	for (size_t n = 0; n < answer.paths.size(); n++) {
		std::string absolute = mount_point + "/" + answer.paths[n];
		if (command.json)
			std::printf("%s\n", json_line(absolute, answer.attributes[n]).c_str());
		else if (command.null_terminated)
			std::fwrite(absolute.c_str(), 1, absolute.size() + 1, stdout);
		else
			std::printf("%s\n", printable_text(absolute).c_str());
	}
	if (answer.dropped > 0)
		return report_failure(dropped_hits_text(answer.dropped));
	return 0;
}
