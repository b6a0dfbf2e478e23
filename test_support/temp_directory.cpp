// Per-test directories: made with mkdtemp, removed recursively.
#include "test_support/temp_directory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

temp_directory::temp_directory(const char *prefix)
{
	std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
	// mkdtemp replaces the X's in place, so the pattern then holds the real name. On failure path_
	// stays empty and the destructor removes nothing.
	if (mkdtemp(&pattern[0]) == nullptr)
		ADD_FAILURE() << "cannot make a directory from " << pattern;
	else
		path_ = pattern;
}

temp_directory::~temp_directory()
{
	// The error_code overload reports failures without throwing from the destructor.
	std::error_code ignored;
	if (!path_.empty())
		std::filesystem::remove_all(path_, ignored);
}

std::string temp_directory::file(const std::string &name) const
{
	return path_ + "/" + name;
}
