// Running the sorvexfs program from tests (through test_support's program
// runner), reading directories, and a FUSE mount of the volume on a temporary
// mount point that tear-down always unmounts.
#pragma once

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "test_support/files.h"
#include "test_support/program_runner.h"
#include "test_support/temp_directory.h"

// The sorvexfs program's argv with the given arguments.
std::vector<std::string> sorvexfs_argv(const std::vector<std::string> &arguments);
// Names of a directory's entries in the order readdir gives them, at most limit.
std::vector<std::string> read_names(DIR *dir, size_t limit = 10000);
std::vector<std::string> listing(const std::string &path);
// True when a FUSE file system of type fuse.sorvexfs is mounted at path.
bool is_mounted(const std::string &path);
// A reason to skip FUSE tests on this machine, or empty.
std::string fuse_unavailable();

// The volume mounted with `sorvexfs mount -f` for one test. Each test runs with
// a runtime directory of its own, so control sockets never meet.
class fuse_mount_test : public ::testing::Test {
protected:
	void SetUp() override;
	void TearDown() override;

	// Extra arguments of the mount command, before the mount point.
	virtual std::vector<std::string> mount_arguments() { return {}; }
	// False: the mount and the test's commands run without XDG_RUNTIME_DIR, with
	// their sockets in the fallback runtime directory.
	virtual bool runtime_variable() const { return true; }
	std::string at(const std::string &name) const { return mount_point + "/" + name; }
	// Mounts at mount_point (again) and waits until the mount is up.
	void start_mount();
	// Unmounts from outside and waits for the program: its exit status.
	int unmount_and_wait();
	std::string mount_log() const;

	temp_directory work, runtime;
	std::string mount_point;
	pid_t mount_pid = -1;
	int final_status = -1;
};
