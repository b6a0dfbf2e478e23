// Constant attribute tables of the six kinds of node, the README text, and the
// file-manager layout records they point to. Shared by every node, never written.
#pragma once

#include "fs/sorvexfs.h"

extern const struct attr_def root_folder_attrs[];
extern const struct attr_def folders_attrs[];
extern const struct attr_def bookmark_attrs[];
extern const struct attr_def template_1_attrs[];
extern const struct attr_def text_attrs[];
extern const struct attr_def mailto_me_bookmark_attrs[];

extern const char readme_text[];
extern const uint32 readme_text_size;  // bytes without the NUL
