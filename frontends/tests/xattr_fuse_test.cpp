// Attributes through the mount: each attribute NAME of a node is the extended
// attribute user.NAME holding the value's bytes (strings without their NUL),
// a node with "META:url" also has user.xdg.origin.url, names Linux cannot spell
// are left out, and the calls' edge answers (size probe, short buffer, missing
// name, other namespaces) are Linux's.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <sys/stat.h>
#include <sys/xattr.h>

#include "emul/vfs.h"
#include "frontends/volume/volume_setup.h"
#include "host/status.h"
#include "helpers/host_reads.h"
#include "helpers/program_runner.h"

namespace {

typedef std::map<std::string, std::string> attr_map;

// Every attribute of a node through the mount: user.NAME to its value.
attr_map linux_attrs(const std::string &path)
{
	attr_map attrs;
	char names[8192];
	ssize_t length = listxattr(path.c_str(), names, sizeof(names));
	for (ssize_t at = 0; at < length; at += (ssize_t)std::strlen(names + at) + 1) {
		const char *name = names + at;
		char value[65536];
		ssize_t size = getxattr(path.c_str(), name, value, sizeof(value));
		attrs[name] = size < 0 ? "<" + std::string(strerror(errno)) + ">"
				       : std::string(value, (size_t)size);
	}
	return attrs;
}

// The same node's attributes read through the host in this process, for the
// name below the root (the folders given are made first, as the test made them).
attr_map volume_attrs(const std::vector<std::string> &made_folders, const std::string &name,
	bool *has_unnamed)
{
	attr_map attrs;
	mounted_volume volume;
	std::string error;
	if (!volume_mount(&volume, &error))
		return {{"<mount>", error}};
	for (const std::string &folder : made_folders)
		vfs_mkdir(volume.id, volume.root, folder.c_str(), 0755);
	int64 id = volume.root;
	if (!name.empty() && vfs_lookup(volume.id, volume.root, name.c_str(), &id) != B_OK)
		return {{"<lookup>", name}};
	*has_unnamed = false;
	for (const vfs_entry &entry : list_attrs(volume.id, id)) {
		uint32 type = 0;
		int64 size = 0;
		if (entry.name.empty()) {
			*has_unnamed = true;
			continue;
		}
		vfs_stat_attr(volume.id, id, entry.name.c_str(), &type, &size);
		bytes value = read_whole_attr(volume.id, id, entry.name.c_str(), type);
		bool string = type == type_code::CSTR || type == type_code::MIMS;
		if (string && !value.empty() && value.back() == 0)
			value.pop_back();
		attrs["user." + entry.name] = std::string(value.begin(), value.end());
	}
	// A node with a URL shows it where desktop tools look for a file's origin.
	if (attrs.count("user.META:url") != 0)
		attrs["user.xdg.origin.url"] = attrs["user.META:url"];
	if (id != volume.root)
		vfs_put(volume.id, id);
	volume_unmount(volume, &error);
	return attrs;
}

using xattr_fuse_test = fuse_mount_test;

TEST_F(xattr_fuse_test, every_node_shows_the_attributes_the_volume_holds)
{
	ASSERT_EQ(mkdir(at("notes").c_str(), 0755), 0) << strerror(errno);
	for (const char *name : {"", "Search Sorvex", "README", "Author", "notes"}) {
		bool has_unnamed = false;
		attr_map expected = volume_attrs({"notes"}, name, &has_unnamed);
		EXPECT_FALSE(expected.empty()) << name;
		EXPECT_EQ(linux_attrs(at(name)), expected) << name;
		if (std::string(name) == "notes") {
			EXPECT_TRUE(has_unnamed) << "folders carry an attribute without a name";
		}
	}
}

TEST_F(xattr_fuse_test, strings_are_their_bytes_without_the_nul)
{
	char value[64];
	ssize_t size = getxattr(at("README").c_str(), "user.BEOS:TYPE", value, sizeof(value));
	ASSERT_EQ(size, 10) << strerror(errno);
	EXPECT_EQ(std::string(value, (size_t)size), "text/plain");
	EXPECT_EQ(getxattr(at("README").c_str(), "user.BEOS:TYPE", nullptr, 0), 10)
		<< "a size probe answers the length";
}

struct buffer_case {
	const char *name;
	size_t size;
	ssize_t result;  // the value's length, or -1 with error
	int error;
};

TEST_F(xattr_fuse_test, a_buffer_holds_the_value_when_it_has_room_for_every_byte)
{
	const std::string type = "text/plain";
	const buffer_case cases[] = {
		{"exactly the value's size", type.size(), (ssize_t)type.size(), 0},
		{"one byte less", type.size() - 1, -1, ERANGE},
		{"one byte more", type.size() + 1, (ssize_t)type.size(), 0},
	};
	for (const buffer_case &row : cases) {
		std::string value(row.size, '\0');
		errno = 0;
		ssize_t got = getxattr(at("README").c_str(), "user.BEOS:TYPE", &value[0], row.size);
		int error = errno;
		EXPECT_EQ(got, row.result) << row.name;
		if (row.result < 0)
			EXPECT_EQ(error, row.error) << row.name << ": " << strerror(error);
		else
			EXPECT_EQ(value.substr(0, type.size()), type) << row.name;
	}
}

struct xattr_error_case {
	const char *name;
	const char *xattr;
	size_t size;
	int error;
};

TEST_F(xattr_fuse_test, edge_requests_get_linuxs_answers)
{
	const xattr_error_case cases[] = {
		{"buffer too short", "user.BEOS:TYPE", 4, ERANGE},
		{"no such attribute", "user.nothing", 64, ENODATA},
		{"names are case-sensitive", "user.beos:type", 64, ENODATA},
		{"another namespace", "trusted.BEOS:TYPE", 64, ENOTSUP},
		{"a bare volume name", "BEOS:TYPE", 64, ENOTSUP},
		{"the ACL ls -l asks every file for", "system.posix_acl_access", 64, ENOTSUP},
		{"the label ls -l asks every file for", "security.selinux", 64, ENOTSUP},
		{"the origin of a file that is no bookmark", "user.xdg.origin.url", 64, ENODATA},
	};
	for (const xattr_error_case &row : cases) {
		char value[64];
		errno = 0;
		EXPECT_EQ(getxattr(at("README").c_str(), row.xattr, value, row.size), -1)
			<< row.name;
		EXPECT_EQ(errno, row.error) << row.name << ": " << strerror(errno);
	}
	char list[8];
	errno = 0;
	EXPECT_EQ(listxattr(at("README").c_str(), list, sizeof(list)), -1);
	EXPECT_EQ(errno, ERANGE);
}

}  // namespace
