// Records the volume fills for the host, laid out exactly as the 32-bit host
// lays them out: 64-bit fields on 4-byte boundaries, little-endian. The
// static_asserts pin every offset so that x86-64 builds read the same bytes.
// The plain names (stat, dirent, O_CREAT, S_IFDIR) are the host's and clash with
// the build machine's system headers; host emulation code that needs those
// headers uses the B_HOST_ names of host/open_flags.h and never includes this.
#pragma once

#include "host/open_flags.h"
#include "host/types.h"

#if defined(O_CREAT) || defined(S_IFDIR) || defined(st_atime)
#error "host records cannot be mixed with the build machine's <fcntl.h> or <sys/stat.h>"
#endif

#define O_RDONLY B_HOST_O_RDONLY
#define O_WRONLY B_HOST_O_WRONLY
#define O_RDWR B_HOST_O_RDWR
#define O_EXCL B_HOST_O_EXCL
#define O_CREAT B_HOST_O_CREAT
#define O_TRUNC B_HOST_O_TRUNC
#define O_NOFOLLOW B_HOST_O_NOFOLLOW
#define S_IFMT B_HOST_S_IFMT
#define S_IFDIR B_HOST_S_IFDIR
#define S_IFREG B_HOST_S_IFREG
#define S_ATTR_DIR B_HOST_S_ATTR_DIR

#pragma pack(push, 4)

struct stat {
	int32 st_dev;
	int64 st_ino;
	uint32 st_mode;
	int32 st_nlink;
	uint32 st_uid;
	uint32 st_gid;
	int64 st_size;
	int32 st_rdev;
	uint32 st_blksize;
	int32 st_atime;
	int32 st_mtime;
	int32 st_ctime;
	int32 st_crtime;
};

struct dirent {
	int32 d_dev;
	int32 d_pdev;
	int64 d_ino;
	int64 d_pino;
	uint16 d_reclen;
	char d_name[1];
};

struct fs_info {
	int32 dev;
	int64 root;
	uint32 flags;
	int64 block_size;
	int64 io_size;
	int64 total_blocks;
	int64 free_blocks;
	int64 total_nodes;
	int64 free_nodes;
	char device_name[128];
	char volume_name[256];
	char fsh_name[32];
};

struct attr_info {
	uint32 type;
	int64 size;
};

#pragma pack(pop)

// A directory entry's length: the 26 bytes ahead of the name, the name and its NUL.
#define DIRENT_HEADER_SIZE 26
#define DIRENT_RECORD_LENGTH(name_length) (DIRENT_HEADER_SIZE + 1 + (name_length))
// Every listing refuses buffers below this; a 69-character name needs 96 bytes.
#define DIRENT_BUFFER_MIN 98

// Volume flags reported by rfsstat.
enum : uint32 {
	B_FS_IS_READONLY = 0x1,
	B_FS_IS_PERSISTENT = 0x4,
	B_FS_HAS_MIME = 0x10000,
	B_FS_HAS_ATTR = 0x20000,
	B_FS_HAS_QUERY = 0x40000,
};

static_assert(sizeof(struct stat) == 60, "host stat record");
static_assert(offsetof(struct stat, st_ino) == 4, "st_ino");
static_assert(offsetof(struct stat, st_mode) == 12, "st_mode");
static_assert(offsetof(struct stat, st_nlink) == 16, "st_nlink");
static_assert(offsetof(struct stat, st_size) == 28, "st_size");
static_assert(offsetof(struct stat, st_rdev) == 36, "st_rdev");
static_assert(offsetof(struct stat, st_blksize) == 40, "st_blksize");
static_assert(offsetof(struct stat, st_atime) == 44, "st_atime");
static_assert(offsetof(struct stat, st_crtime) == 56, "st_crtime");

static_assert(offsetof(struct dirent, d_pdev) == 4, "d_pdev");
static_assert(offsetof(struct dirent, d_ino) == 8, "d_ino");
static_assert(offsetof(struct dirent, d_pino) == 16, "d_pino");
static_assert(offsetof(struct dirent, d_reclen) == 24, "d_reclen");
static_assert(offsetof(struct dirent, d_name) == DIRENT_HEADER_SIZE, "d_name");

static_assert(offsetof(struct fs_info, root) == 4, "root");
static_assert(offsetof(struct fs_info, flags) == 12, "flags");
static_assert(offsetof(struct fs_info, block_size) == 16, "block_size");
static_assert(offsetof(struct fs_info, io_size) == 24, "io_size");
static_assert(offsetof(struct fs_info, total_blocks) == 32, "total_blocks");
static_assert(offsetof(struct fs_info, free_blocks) == 40, "free_blocks");
static_assert(offsetof(struct fs_info, total_nodes) == 48, "total_nodes");
static_assert(offsetof(struct fs_info, free_nodes) == 56, "free_nodes");
static_assert(offsetof(struct fs_info, device_name) == 64, "device_name");
static_assert(offsetof(struct fs_info, volume_name) == 192, "volume_name");
static_assert(offsetof(struct fs_info, fsh_name) == 448, "fsh_name");
static_assert(sizeof(struct fs_info) == 480, "host fs_info record");

static_assert(offsetof(struct attr_info, size) == 4, "attr_info size");
static_assert(sizeof(struct attr_info) == 12, "host attr_info record");
