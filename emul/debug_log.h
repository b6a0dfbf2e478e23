// The emulated kernel debug output: every kdprintf line is kept, in order, so
// tests can read the lines back; a switch (or SORVEXFS_DEBUG=1) mirrors them to
// standard error. Thread-safe.
#pragma once

#include <string>
#include <vector>

std::vector<std::string> debug_log_lines();
void debug_log_clear();
// Long-running front ends turn keeping off so the log does not grow without end.
void debug_log_keep(bool keep);
void debug_log_mirror(bool to_stderr);
// True when some kept line contains the text.
bool debug_log_contains(const std::string &text);
