// Options of the emulated kernel's descriptor calls. Tests give each run its own
// file namespace: with a root set, every path the volume opens is taken below
// it, so the fixed path of the dump file does not clash between test processes.
#pragma once

#include <string>

void descriptors_set_root(const std::string &directory);  // empty: the real root
