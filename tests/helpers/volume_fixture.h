// A mounted volume for tests, driven through the emulated host as the kernel
// would drive it, and the small host-side helpers most tests need. Tear-down
// unmounts and checks that the kernel heap holds no more blocks than before.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emul/vfs.h"

class volume_test : public ::testing::Test {
protected:
	void SetUp() override;
	void TearDown() override;

	// Names of a folder's listing in order, "..", "." included.
	std::vector<std::string> list_names(int64 dir);
	std::vector<vfs_entry> list_entries(int64 dir);
	// Resolves name in dir and lets go of the reference again; 0 when not found.
	int64 lookup(int64 dir, const char *name);

	int32 vid = 0;
	int64 root = 0;
	bool mounted = false;
	int64_t heap_baseline = 0;
};

// Status values print in hex in failures, which is how they are written.
std::string status_name(int32 status);
