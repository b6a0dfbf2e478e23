// Expected byte records and reads by offset.
#include "helpers/byte_records.h"

#include <cstring>

// Builds expected records by appending to out, and reads numbers back from raw bytes. Integers go
// through number, the one place that looks at the byte order, and f32 reaches it through u32. Each
// builder call returns the builder, so fields are chained in record order.
byte_builder &byte_builder::number(uint64_t value, int width)
{
	for (int i = 0; i < width; i++) {
		// For 0x1234 in width 2, little endian shifts by 0 then 8 and gives 34 12; big endian
		// shifts by 8 then 0 and gives 12 34.
		int shift = 8 * (order == little_endian ? i : width - 1 - i);
		out.push_back(uint8_t(value >> shift));
	}
	return *this;
}

byte_builder &byte_builder::u8(unsigned value)
{
	return number(value, 1);
}
byte_builder &byte_builder::u16(uint16_t value)
{
	return number(value, 2);
}
byte_builder &byte_builder::u32(uint32_t value)
{
	return number(value, 4);
}
byte_builder &byte_builder::u64(uint64_t value)
{
	return number(value, 8);
}

byte_builder &byte_builder::f32(float value)
{
	uint32_t bits;
	// Copies the bit pattern: 1.0 becomes 0x3F800000, where a cast would give 1.
	std::memcpy(&bits, &value, sizeof(bits));
	return u32(bits);
}

byte_builder &byte_builder::chars(const std::string &text)
{
	out.insert(out.end(), text.begin(), text.end());
	return *this;
}

byte_builder &byte_builder::cstr(const std::string &text)
{
	return chars(text).u8(0);
}

byte_builder &byte_builder::padded(const std::string &text, size_t width)
{
	return chars(text).zeros(width - text.size());
}

byte_builder &byte_builder::zeros(size_t count)
{
	out.insert(out.end(), count, 0);
	return *this;
}

uint16_t le16_at(const uint8_t *data, size_t offset)
{
	return uint16_t(data[offset] | data[offset + 1] << 8);
}

uint32_t le32_at(const uint8_t *data, size_t offset)
{
	return uint32_t(le16_at(data, offset)) | uint32_t(le16_at(data, offset + 2)) << 16;
}

uint64_t le64_at(const uint8_t *data, size_t offset)
{
	return uint64_t(le32_at(data, offset)) | uint64_t(le32_at(data, offset + 4)) << 32;
}

uint32_t be32_at(const uint8_t *data, size_t offset)
{
	return uint32_t(data[offset]) << 24 | uint32_t(data[offset + 1]) << 16 |
		uint32_t(data[offset + 2]) << 8 | data[offset + 3];
}
