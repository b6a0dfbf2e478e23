// The file manager's and text editor's byte records that the built-in attribute
// tables hand out: folder columns and view state, the query template's window
// records and the README's text styles. All are constant bytes, laid out at
// compile time and never parsed or built while the volume runs.
#pragma once

#include "host/types.h"

// The file manager's hash of an attribute name and type: it names the sort
// attribute of a view and the attribute of a column. The whole type code is
// ORed over the name's hash once its low byte is cleared, so the type's upper
// bytes show through, as in the file manager's own words.
constexpr uint32 layout_attr_hash(const char *name, uint32 type)
{
	uint32 hash = 0;
	for (; *name != '\0'; name++) {
		hash = (hash << 7) ^ (hash >> 24);
		hash ^= (uint8)*name;
	}
	hash ^= hash << 12;
	hash &= ~(uint32)0xFF;
	return hash | type;
}

// A record's bytes as they are stored, and how many of them its layout filled.
template <size_t Size>
struct layout_record {
	uint8 bytes[Size] = {};
	size_t length = 0;
};

#define LAYOUT_COLUMNS_SIZE 289
#define LAYOUT_VIEW_STATE_SIZE 49
#define LAYOUT_VOLUME_MESSAGE_SIZE 152
#define LAYOUT_QUERY_OPTIONS_SIZE 36
#define LAYOUT_EXTENDED_ICON_POSITION_SIZE 60
#define LAYOUT_ICON_POSITION_SIZE 20
#define LAYOUT_TEXT_STYLES_SIZE 752

extern const layout_record<LAYOUT_COLUMNS_SIZE> layout_columns;
extern const layout_record<LAYOUT_VIEW_STATE_SIZE> layout_view_state;
extern const layout_record<LAYOUT_VOLUME_MESSAGE_SIZE> layout_volume_message;
extern const layout_record<LAYOUT_QUERY_OPTIONS_SIZE> layout_query_options;
extern const layout_record<LAYOUT_EXTENDED_ICON_POSITION_SIZE> layout_extended_icon_position;
extern const layout_record<LAYOUT_ICON_POSITION_SIZE> layout_icon_position;
extern const layout_record<LAYOUT_TEXT_STYLES_SIZE> layout_text_styles;
