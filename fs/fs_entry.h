// What the host sees of the add-on: the exported operation table and the version
// of the interface it follows. Host-side code includes this, never the records.
#pragma once

#include "host/fs_interface.h"

extern "C" {
extern int32 api_version;
extern struct fs_operation_table fs_entry;
}
