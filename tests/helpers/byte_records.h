// Byte records as the host sees them, for tests: expected records written field
// by field in one byte order (floats through the machine's own IEEE encoding),
// and numbers read back by offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/types.h"

typedef std::vector<uint8_t> bytes;

// Four-character type codes, written out here rather than taken from the host
// headers the volume itself uses.
namespace type_code {
const uint32_t MIMS = 0x4D494D53, CSTR = 0x43535452, LONG = 0x4C4F4E47, BOOL = 0x424F4F4C,
	       RAWT = 0x52415754, MSGG = 0x4D534747, MICN = 0x4D49434E, ICON = 0x49434F4E,
	       TIME = 0x54494D45, LLNG = 0x4C4C4E47;
}  // namespace type_code

class byte_builder {
public:
	enum byte_order { little_endian, big_endian };
	explicit byte_builder(byte_order order = little_endian) : order(order) {}

	byte_builder &u8(unsigned value);
	byte_builder &u16(uint16_t value);
	byte_builder &u32(uint32_t value);
	byte_builder &u64(uint64_t value);
	byte_builder &f32(float value);
	byte_builder &chars(const std::string &text);  // without a NUL
	byte_builder &cstr(const std::string &text);  // with its NUL
	byte_builder &padded(const std::string &text, size_t width);  // NUL-padded
	byte_builder &zeros(size_t count);
	const bytes &result() const { return out; }

private:
	byte_builder &number(uint64_t value, int width);
	byte_order order;
	bytes out;
};

uint16_t le16_at(const uint8_t *data, size_t offset);
uint32_t le32_at(const uint8_t *data, size_t offset);
uint64_t le64_at(const uint8_t *data, size_t offset);
uint32_t be32_at(const uint8_t *data, size_t offset);
inline uint32_t le32_at(const bytes &data, size_t offset)
{
	return le32_at(data.data(), offset);
}
inline uint32_t be32_at(const bytes &data, size_t offset)
{
	return be32_at(data.data(), offset);
}
