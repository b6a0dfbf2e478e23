// Whole files for tests: a file's bytes read at once (empty when it cannot be
// read), and bytes written as a file's whole contents.
#pragma once

#include <string>

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &bytes);
