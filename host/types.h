// Fixed-width integer names of the host kernel and its four-character type codes.
// Every record the host reads is laid out from these, so they must not depend on
// the build machine's idea of long or int.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef int8_t int8;
typedef uint8_t uint8;
typedef int16_t int16;
typedef uint16_t uint16;
typedef int32_t int32;
typedef uint32_t uint32;
typedef int64_t int64;
typedef uint64_t uint64;

// Type codes of attribute values, as the file manager reads them.
enum : uint32 {
	B_STRING_TYPE = 0x43535452,  // 'CSTR'
	B_INT32_TYPE = 0x4C4F4E47,  // 'LONG'
	B_BOOL_TYPE = 0x424F4F4C,  // 'BOOL'
	B_MIME_STRING_TYPE = 0x4D494D53,  // 'MIMS'
	B_RAW_TYPE = 0x52415754,  // 'RAWT'
	B_MESSAGE_TYPE = 0x4D534747,  // 'MSGG'
	B_MINI_ICON_TYPE = 0x4D49434E,  // 'MICN'
	B_LARGE_ICON_TYPE = 0x49434F4E,  // 'ICON'
	B_TIME_TYPE = 0x54494D45,  // 'TIME'
	B_INT64_TYPE = 0x4C4C4E47,  // 'LLNG'
};
