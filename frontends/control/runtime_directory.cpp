// Where a mount's socket and files live (rules in runtime_directory.h).
#include "frontends/control/runtime_directory.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string runtime_base()
{
	const char *xdg = std::getenv("XDG_RUNTIME_DIR");
	// An empty or relative value is passed over, since it would name a different place in each
	// working directory.
	if (xdg != nullptr && xdg[0] == '/')
		return std::string(xdg) + "/sorvexfs";
	std::string run_user = "/run/user/" + std::to_string(getuid());
	struct stat st;
	if (stat(run_user.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid())
		return run_user + "/sorvexfs";
	return "/tmp/sorvexfs-" + std::to_string(getuid());
}

const char runtime_advice[] = "; set XDG_RUNTIME_DIR to a directory of your own";

// Every process must hash a mount point to the same value, or a client would look for another name
// than the server bound; std::hash promises no such stability.
uint64_t fnv1a(const std::string &text)
{
	uint64_t hash = 14695981039346656037ull;
	// Unsigned, so that bytes from 0x80 up are not sign-extended into the hash's upper bits.
	for (unsigned char c : text) {
		hash ^= c;
		hash *= 1099511628211ull;
	}
	return hash;
}

}  // namespace

bool private_directory(const std::string &dir, bool create, std::string *error,
	const std::string &shown)
{
	const std::string &name = shown.empty() ? "runtime directory " + dir : shown;
	// Whatever already exists is accepted here and judged by the checks below. Only the last path
	// component is made.
	if (create && mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
		*error = "cannot make the " + name + ": " + std::strerror(errno) + runtime_advice;
		return false;
	}
	struct stat st;
	// lstat, so that a symbolic link is refused even when it leads to a private directory.
	if (lstat(dir.c_str(), &st) != 0) {
		*error = "the " + name + ": " + std::strerror(errno) + runtime_advice;
		return false;
	}
	// Any group or other bit refuses it: 0700 passes, 0750 does not.
	if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0) {
		*error = "the " + name + " is not a directory private to this user (yours, mode " +
			"0700); remove it, or set XDG_RUNTIME_DIR to a directory of your own";
		return false;
	}
	return true;
}

bool runtime_directory(bool create, std::string *dir, std::string *error)
{
	*dir = runtime_base();
	return private_directory(*dir, create, error);
}

std::string mount_runtime_path(const std::string &runtime_dir, const std::string &mount_point,
	const char *suffix)
{
	// The prefix and 16 hex digits take 23 characters, leaving 40 for the suffix before snprintf
	// cuts it.
	char name[64];
	std::snprintf(name, sizeof(name), "/mount-%016llx%s",
		(unsigned long long)fnv1a(mount_point), suffix);
	return runtime_dir + name;
}
