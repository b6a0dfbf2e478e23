// `sorvexfs open`: hands each bookmark's URL to the desktop through xdg-open,
// or prints it. The URL is read from the bookmark's extended attribute, so the
// command works whatever contents the mount shows. Only paths on a sorvexfs
// mount whose file type is the bookmark type are bookmarks; a copy elsewhere
// that kept its attributes is not. Each path is tried; one line per failure.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <sys/xattr.h>

#include "frontends/fuse/bookmark_contents.h"
#include "frontends/cli/commands.h"
#include "frontends/control/mount_identity.h"

extern char **environ;

namespace {

const char type_xattr[] = "user.BEOS:TYPE";
const char url_xattr[] = "user.META:url";
const char bookmark_type[] = "application/x-vnd.Be-bookmark";
const char opener[] = "xdg-open";
// A value that grows between the size probe and the read is asked for again.
const int xattr_tries = 4;

// The whole value of an extended attribute; false with errno set.
bool read_xattr(const std::string &path, const char *name, std::string *value)
{
	for (int i = 0; i < xattr_tries; i++) {
		ssize_t size = getxattr(path.c_str(), name, nullptr, 0);
		if (size < 0)
			return false;
		value->assign((size_t)size, '\0');
		ssize_t got = getxattr(path.c_str(), name, &(*value)[0], value->size());
		if (got >= 0) {
			value->resize((size_t)got);
			return true;
		}
		if (errno != ERANGE)
			return false;
	}
	return false;
}

bool bookmark_url(const std::string &path, std::string *url, std::string *error)
{
	if (!path_on_sorvexfs_mount(path, error))
		return false;
	std::string type;
	if (!read_xattr(path, type_xattr, &type) || type != bookmark_type) {
		*error = path + " is not a bookmark";
		return false;
	}
	if (!read_xattr(path, url_xattr, url)) {
		*error = path + ": the bookmark has no URL: " + std::strerror(errno);
		return false;
	}
	return true;
}

// The URL on one line of plain text: controls, spaces and DEL percent-encoded,
// which is how a URL carries them anyway.
std::string printable_url(const std::string &url)
{
	std::string out;
	for (unsigned char c : url) {
		if (c > ' ' && c != 0x7F) {
			out += (char)c;
			continue;
		}
		char escape[4];
		std::snprintf(escape, sizeof(escape), "%%%02X", c);
		out += escape;
	}
	return out;
}

// Runs xdg-open on the URL and waits for it.
bool open_url(const std::string &url, std::string *error)
{
	if (!url_is_followable(url)) {
		*error = "not opening " + printable_url(url) +
			": only http, https, ftp and file URLs are opened";
		return false;
	}
	char *argv[] = {const_cast<char *>(opener), const_cast<char *>(url.c_str()), nullptr};
	pid_t pid = -1;
	int failure = posix_spawnp(&pid, opener, nullptr, nullptr, argv, environ);
	if (failure != 0) {
		*error = std::string("cannot run ") + opener + ": " + std::strerror(failure);
		return false;
	}
	int status = 0;
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
	}
	if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
		return true;
	*error = std::string(opener) + " could not open " + url;
	return false;
}

}  // namespace

int run_open(const open_command &command)
{
	int exit_status = 0;
	for (const std::string &path : command.paths) {
		std::string url, error;
		bool done = bookmark_url(path, &url, &error);
		if (done && command.print)
			std::printf("%s\n", printable_url(url).c_str());
		else if (done)
			done = open_url(url, &error);
		if (!done)
			exit_status = report_failure(error);
	}
	return exit_status;
}
