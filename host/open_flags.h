// Open flags and file-type bits as the host numbers them, under prefixed names so
// the host emulation can translate them beside the build machine's <fcntl.h>.
#pragma once

#include "host/types.h"

enum : int32 {
	B_HOST_O_RDONLY = 0x0000,
	B_HOST_O_WRONLY = 0x0001,
	B_HOST_O_RDWR = 0x0002,
	B_HOST_O_ACCMODE = 0x0003,
	B_HOST_O_EXCL = 0x0100,
	B_HOST_O_CREAT = 0x0200,
	B_HOST_O_TRUNC = 0x0400,
	B_HOST_O_APPEND = 0x0800,
	B_HOST_O_NOFOLLOW = 0x2000,  // refuse to open through a symbolic link
};

enum : uint32 {
	B_HOST_S_IFMT = 0xF000,
	B_HOST_S_IFDIR = 0x4000,
	B_HOST_S_IFREG = 0x8000,
	B_HOST_S_IFQUERY = 0x7000,  // kind of a query cookie
	B_HOST_S_ATTR_DIR = 0x8000000,
};
