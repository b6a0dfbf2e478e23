// Host options and the volume's mount and unmount for the front ends.
#include "frontends/volume/volume_setup.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include "emul/debug_log.h"
#include "emul/descriptors.h"
#include "emul/driver_settings.h"
#include "emul/heap.h"
#include "emul/modules.h"
#include "emul/vfs.h"
#include "frontends/control/runtime_directory.h"
#include "frontends/volume/settings_warnings.h"
#include "frontends/volume/status_words.h"
#include "frontends/volume/user_messages.h"
#include "fs/fs_entry.h"
#include "host/status.h"

namespace {

const char settings_name[] = "sorvexfs";

// Empty and the absolute path (the reader runs at mount, after a daemon has
// left its directory), or why the file cannot be read as settings.
std::string settings_file_problem(const std::string &path, std::string *absolute)
{
	int fd = driver_settings_open(path);
	int failure = fd < 0 ? errno : 0;
	if (fd >= 0)
		close(fd);
	char resolved[PATH_MAX];
	if (failure == 0 && realpath(path.c_str(), resolved) == nullptr)
		failure = errno;
	if (failure == 0)
		*absolute = resolved;
	switch (failure) {
	case 0: return "";
	case EINVAL: return "not a regular file";
	case EFBIG:
		return "larger than the " + std::to_string(driver_settings_size_max / 1024) +
			" KiB a settings file may hold";
	default: return std::strerror(failure);
	}
}

// The dotted IPv4 address of a host name or address, as the volume takes its
// server; false with the resolver's reason.
bool ipv4_address(const std::string &host, std::string *address, std::string *error)
{
	addrinfo hints = {};
	hints.ai_family = AF_INET;
	addrinfo *found = nullptr;
	int failure = getaddrinfo(host.c_str(), nullptr, &hints, &found);
	if (failure != 0) {
		*error = "server " + host + ": " + gai_strerror(failure);
		return false;
	}
	char text[INET_ADDRSTRLEN];
	inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(found->ai_addr)->sin_addr, text,
		sizeof(text));
	freeaddrinfo(found);
	*address = text;
	return true;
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

// The text of the settings file the volume reads; false when there is none.
bool read_settings_text(const std::string &path, std::string *text)
{
	int fd = driver_settings_open(path);
	if (fd < 0)
		return false;
	char buffer[4096];
	for (ssize_t got; (got = read(fd, buffer, sizeof(buffer))) > 0;)
		text->append(buffer, (size_t)got);
	close(fd);
	return true;
}

// Hands the volume the address of the settings file's server where the file
// names a host; false when the line names no address the volume would read as
// written, or a host that does not resolve.
bool resolve_settings_server(std::string *error)
{
	std::string path = driver_settings_path(settings_name);
	std::string text, server, address;
	int line = 0;
	if (!read_settings_text(path, &text) || !settings_server_line(text, &server, &line))
		return true;
	std::string where = path + ":" + std::to_string(line) + ": ";
	if (!server_is_host_name(server)) {
		std::string misread = server_misread_as(server);
		if (misread.empty())
			return true;
		*error = where + "server " + server + " would be read as " + misread +
			"; write four numbers from 0 to 255, or a host name";
		return false;
	}
	if (!ipv4_address(server, &address, error)) {
		*error = where + *error;
		return false;
	}
	driver_settings_set_value(settings_name, "server", address);
	return true;
}

// Prints a warning for each line of the settings file the volume did not take
// as written; the file itself was read (or not) by the volume.
void warn_about_settings(const std::vector<setting_taken> &taken)
{
	std::string path = driver_settings_path(settings_name);
	std::string text;
	if (!read_settings_text(path, &text))
		return;
	for (const std::string &warning : settings_warnings(path, text, taken))
		say(message_level::warning, warning);
}

}  // namespace

bool volume_apply_options(const volume_options &options, std::string *error)
{
	if (!options.settings_file.empty()) {
		std::string absolute;
		std::string problem = settings_file_problem(options.settings_file, &absolute);
		if (!problem.empty()) {
			*error = "cannot read settings file " + options.settings_file + ": " +
				problem;
			return false;
		}
		driver_settings_set_file(settings_name, absolute);
	}
	if (!options.server.empty()) {
		std::string address;
		if (!ipv4_address(options.server, &address, error))
			return false;
		driver_settings_set_value(settings_name, "server", address);
	} else {
		driver_settings_set_value(settings_name, "server", "");
		if (!resolve_settings_server(error))
			return false;
	}
	// The command line's choices win over the settings file's, as the server does.
	driver_settings_set_value(settings_name, "excerpts", options.excerpts ? "true" : "false");
	if (options.reuse_seconds >= 0)
		driver_settings_set_value(settings_name, "reuse",
			std::to_string(options.reuse_seconds));
	socket_map_port_80((uint16_t)options.server_port);
	socket_set_exchange_limit_ms((int64_t)options.timeout_seconds * 1000);
	if (options.debug)  // without it, the host's own SORVEXFS_DEBUG=1 still holds
		debug_log_mirror(true);
	return true;
}

bool volume_keep_files_under(const std::string &dir, bool debug, std::string *error)
{
	// Its place is the mount's own business: the user hears what it is for.
	const char shown[] = "folder of the mount's files in the runtime directory";
	if (!private_directory(dir, true, error, shown) ||
		!private_directory(dir + "/tmp", true, error, shown))
		return false;
	descriptors_set_root(dir);
	if (debug)
		std::fprintf(stderr,
			"sorvexfs: the volume's files (such as a copy of the latest results "
			"page) are kept under %s\n",
			dir.c_str());
	return true;
}

bool volume_mount(mounted_volume *volume, std::string *error)
{
	volume->heap_baseline = heap_live_blocks();
	settings_taken_start();
	int32 status = vfs_mount(&fs_entry, &volume->id);
	std::vector<setting_taken> taken = settings_taken_take();
	warn_about_settings(taken);
	for (const setting_taken &setting : taken)
		if (setting.key == "server")
			volume->server = setting.value;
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

void volume_remove_files_under(const std::string &dir)
{
	std::error_code ignored;
	std::filesystem::remove_all(dir, ignored);
}
