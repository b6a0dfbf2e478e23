// The emulated kernel debug output: once a test turns keeping on, every
// kdprintf line is kept, in order, so it can read the lines back; a switch (or
// SORVEXFS_DEBUG=1) mirrors them to standard error. A thread may also capture
// the lines it writes itself, so that each of several searches at once learns
// its own. Thread-safe.
#pragma once

#include <string>
#include <vector>

std::vector<std::string> debug_log_lines();
void debug_log_clear();
// Off by default, so that a long-running program's log does not grow without end.
void debug_log_keep(bool keep);
void debug_log_mirror(bool to_stderr);
// True when some kept line contains the text.
bool debug_log_contains(const std::string &text);
// Starts keeping the lines this thread writes from now on, apart from the
// shared log and whether or not that keeps lines.
void debug_log_capture_start();
// This thread's lines since debug_log_capture_start, in order; ends the capture.
std::vector<std::string> debug_log_capture_take();
