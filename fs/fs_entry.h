// What the host sees of the add-on: the exported operation table and the version
// of the interface it follows, and the one ioctl the volume answers. Host-side
// code includes this, never the records.
#pragma once

#include "host/fs_interface.h"

extern "C" {
extern int32 api_version;
extern struct fs_operation_table fs_entry;
}

// ioctl on a search folder: search its words again and update it in place. The
// buffer, when given, receives the counts below.
#define SORVEXFS_IOCTL_REFRESH 0x53525846  // 'SRXF'

struct sorvexfs_refresh_counts {
	int32 kept;  // bookmarks whose hit is still on the page, updated
	int32 added;  // bookmarks made for hits new on the page
	int32 removed;  // bookmarks whose hit is gone from the page
	int32 dropped;  // new hits that got no bookmark, for want of room
};
