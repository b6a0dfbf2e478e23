// The layout records of the built-in attribute tables, written out field by field
// at compile time so that each reads like the format it follows. The file
// manager's records are little-endian, the text editor's style runs big-endian.
// Every record's size is pinned: a layout that fills more or fewer bytes than its
// record holds does not compile.
#include "fs/attrs_layout.h"

enum layout_byte_order { LITTLE_ENDIAN_ORDER, BIG_ENDIAN_ORDER };

// Type codes of the file manager's own records.
#define TRACKER_VIEW_MODE_LIST 0x546C7374  // 'Tlst'
#define FLATTENED_MESSAGE_FORMAT 0x464F4231  // 'FOB1', stored as "1BOF"

#define COLUMN_KEY 0x4FF25652
#define COLUMN_VERSION 21
#define VIEW_STATE_KEY 0x6F5EF552
#define VIEW_STATE_VERSION 10

// The rank column: the view state sorts by it, so both carry its hash word.
#define RANK_ATTR_NAME "SORVEX:order"
#define RANK_ATTR_HASH layout_attr_hash(RANK_ATTR_NAME, B_INT32_TYPE)

// The file manager made these words with its hash; they pin ours to it.
static_assert(layout_attr_hash("META:title", B_STRING_TYPE) == 0x77FB7D52, "title column hash");
static_assert(layout_attr_hash("META:url", B_STRING_TYPE) == 0xE35B5452, "URL column hash");
static_assert(layout_attr_hash("META:keyw", B_STRING_TYPE) == 0xDBF3DC52, "keywords column hash");
static_assert(layout_attr_hash("_stat/modified", B_TIME_TYPE) == 0x5D4B6D45,
	"modified column hash");

// IEEE 754 single-precision bits of a whole number below 2^24, which a float
// holds exactly. Every pixel and point value of the records is whole.
static constexpr uint32 float_bits_of_whole(uint32 whole)
{
	if (whole == 0)
		return 0;
	uint32 exponent = 0;
	while ((whole >> exponent) > 1)
		exponent++;
	uint32 mantissa = (whole << (23 - exponent)) & 0x7FFFFF;
	return ((127 + exponent) << 23) | mantissa;
}

static_assert(float_bits_of_whole(1) == 0x3F800000, "1.0");
static_assert(float_bits_of_whole(90) == 0x42B40000, "90.0");
static_assert(float_bits_of_whole(1279) == 0x449FE000, "1279.0");

static constexpr uint32 byte_swapped(uint32 value)
{
	return (value >> 24) | ((value >> 8) & 0xFF00) | ((value << 8) & 0xFF0000) | (value << 24);
}

// Appends fields to a record in one byte order. Writing past the record's end
// is not a constant expression, so an overlong layout does not compile.
template <size_t Size>
struct layout_writer {
	layout_record<Size> record;
	layout_byte_order order;

	explicit constexpr layout_writer(layout_byte_order order) : record(), order(order) {}

	constexpr void put_byte(uint32 value) { record.bytes[record.length++] = (uint8)value; }

	constexpr void put_number(uint64 value, int width)
	{
		for (int i = 0; i < width; i++) {
			int shift = 8 * (order == LITTLE_ENDIAN_ORDER ? i : width - 1 - i);
			put_byte((uint32)(value >> shift));
		}
	}

	constexpr void put16(uint32 value) { put_number(value, 2); }
	constexpr void put32(uint32 value) { put_number(value, 4); }
	constexpr void put64(uint64 value) { put_number(value, 8); }
	constexpr void put_float(uint32 whole) { put32(float_bits_of_whole(whole)); }

	constexpr void put_zeros(size_t count)
	{
		for (size_t i = 0; i < count; i++)
			put_byte(0);
	}

	// The text's bytes without its NUL.
	constexpr void put_chars(const char *text)
	{
		for (; *text != '\0'; text++)
			put_byte((uint8)*text);
	}

	constexpr void put_string(const char *text)
	{
		put_chars(text);
		put_byte(0);
	}

	// The text, then NULs up to width bytes.
	constexpr void put_padded(const char *text, size_t width)
	{
		size_t start = record.length;
		put_chars(text);
		put_zeros(width - (record.length - start));
	}
};

static constexpr uint32 text_length(const char *text)
{
	uint32 length = 0;
	while (text[length] != '\0')
		length++;
	return length;
}

// --- column list ---------------------------------------------------------------

enum column_alignment { ALIGN_LEFT = 0, ALIGN_RIGHT = 1 };

struct layout_column {
	const char *title;
	uint32 offset, width;  // pixels
	column_alignment alignment;
	const char *attr_name;
	uint32 attr_type;
	bool stat_field, editable;
};

typedef layout_writer<LAYOUT_COLUMNS_SIZE> layout_columns_writer;

static constexpr void put_column(layout_columns_writer &out, const layout_column &column)
{
	out.put32(COLUMN_KEY);
	out.put32(COLUMN_VERSION);
	out.put32(text_length(column.title));
	out.put_string(column.title);
	out.put_float(column.offset);
	out.put_float(column.width);
	out.put32(column.alignment);
	out.put32(text_length(column.attr_name));
	out.put_string(column.attr_name);
	out.put32(layout_attr_hash(column.attr_name, column.attr_type));
	out.put32(column.attr_type);
	out.put_byte(column.stat_field);
	out.put_byte(column.editable);
}

// Each column starts 15 pixels after the end of the one before.
static constexpr layout_column result_columns[] = {
	{"Title", 40, 130, ALIGN_LEFT, "META:title", B_STRING_TYPE, false, true},
	{"URL", 185, 170, ALIGN_LEFT, "META:url", B_STRING_TYPE, false, true},
	{"Keywords", 370, 130, ALIGN_LEFT, "META:keyw", B_STRING_TYPE, false, true},
	{"Modified", 515, 150, ALIGN_LEFT, "_stat/modified", B_TIME_TYPE, true, false},
	{"Sorvex order", 680, 20, ALIGN_RIGHT, RANK_ATTR_NAME, B_INT32_TYPE, false, true},
};

static constexpr layout_record<LAYOUT_COLUMNS_SIZE> make_columns()
{
	layout_columns_writer out(LITTLE_ENDIAN_ORDER);
	for (const layout_column &column : result_columns)
		put_column(out, column);
	return out.record;
}

// --- view state ----------------------------------------------------------------

static constexpr layout_record<LAYOUT_VIEW_STATE_SIZE> make_view_state()
{
	layout_writer<LAYOUT_VIEW_STATE_SIZE> out(LITTLE_ENDIAN_ORDER);
	out.put32(VIEW_STATE_KEY);
	out.put32(VIEW_STATE_VERSION);
	out.put32(TRACKER_VIEW_MODE_LIST);
	out.put32(0);  // last icon mode
	out.put_float(0);  // list origin
	out.put_float(0);
	out.put_float(0);  // icon origin
	out.put_float(0);
	out.put32(RANK_ATTR_HASH);  // primary sort
	out.put32(B_INT32_TYPE);
	out.put32(0);  // no secondary sort
	out.put32(0);
	out.put_byte(1);  // reverse sort
	return out.record;
}

// --- volume message ------------------------------------------------------------

#define MESSAGE_FLAG_VALID 0x01
#define FIELD_FLAG_VALID 0x01
#define FIELD_FLAG_SMALL_SIZES 0x02  // data size and name length in one byte each
#define FIELD_FLAG_FIXED_SIZE 0x04
#define FIELD_FLAG_SINGLE_ITEM 0x08
#define FIELD_FLAGS_STRING (FIELD_FLAG_VALID | FIELD_FLAG_SMALL_SIZES | FIELD_FLAG_SINGLE_ITEM)
#define FIELD_FLAGS_NUMBER (FIELD_FLAGS_STRING | FIELD_FLAG_FIXED_SIZE)
#define STRING_ITEM_ALIGNMENT 8

#define QUERY_VOLUME_CREATION_DATE 1103620689  // seconds since 1970

// The header's checksum: the size and what words read big-endian, and the flags.
static constexpr uint32 message_checksum(uint32 size, uint32 what, uint32 flags)
{
	return byte_swapped(size) + byte_swapped(what) + flags;
}

static_assert(message_checksum(LAYOUT_VOLUME_MESSAGE_SIZE, 0, MESSAGE_FLAG_VALID) == 0x98000001,
	"volume message checksum");

typedef layout_writer<LAYOUT_VOLUME_MESSAGE_SIZE> layout_message_writer;

static constexpr void put_field_head(layout_message_writer &out, uint32 flags, uint32 type,
	uint32 data_size, const char *name)
{
	out.put_byte(flags);
	out.put32(type);
	out.put_byte(data_size);
	out.put_byte(text_length(name));
	out.put_chars(name);
}

static constexpr uint32 string_item_size(const char *text)
{
	uint32 used = 4 + text_length(text) + 1;
	return (used + STRING_ITEM_ALIGNMENT - 1) / STRING_ITEM_ALIGNMENT * STRING_ITEM_ALIGNMENT;
}

static constexpr void put_string_field(layout_message_writer &out, const char *name,
	const char *text)
{
	uint32 item_size = string_item_size(text);
	put_field_head(out, FIELD_FLAGS_STRING, B_STRING_TYPE, item_size, name);
	out.put32(text_length(text) + 1);
	out.put_padded(text, item_size - 4);
}

static constexpr layout_record<LAYOUT_VOLUME_MESSAGE_SIZE> make_volume_message()
{
	layout_message_writer out(LITTLE_ENDIAN_ORDER);
	out.put32(FLATTENED_MESSAGE_FORMAT);
	out.put32(message_checksum(LAYOUT_VOLUME_MESSAGE_SIZE, 0, MESSAGE_FLAG_VALID));
	out.put32(LAYOUT_VOLUME_MESSAGE_SIZE);
	out.put32(0);  // what
	out.put_byte(MESSAGE_FLAG_VALID);
	put_field_head(out, FIELD_FLAGS_NUMBER, B_INT32_TYPE, 4, "creationDate");
	out.put32(QUERY_VOLUME_CREATION_DATE);
	put_field_head(out, FIELD_FLAGS_NUMBER, B_INT64_TYPE, 8, "capacity");
	out.put64(0);
	put_string_field(out, "deviceName", "");
	put_string_field(out, "volumeName", "Sorvex");
	put_string_field(out, "fshName", "sorvexfs");
	out.put_byte(0);  // a field without the valid bit ends the message
	return out.record;
}

// --- query template window records -------------------------------------------------

#define QUERY_OPTIONS_PADDING_1 0x06  // alignment bytes with no meaning
#define QUERY_OPTIONS_PADDING_2 0xEC
#define ALL_WORKSPACES 0xFFFFFFFF
#define ICON_POSITION_FOLDER_ID 1577048

static constexpr layout_record<LAYOUT_QUERY_OPTIONS_SIZE> make_query_options()
{
	layout_writer<LAYOUT_QUERY_OPTIONS_SIZE> out(LITTLE_ENDIAN_ORDER);
	out.put_byte(0);  // extra options shown
	out.put_byte(0);  // search the trash
	out.put_byte(QUERY_OPTIONS_PADDING_1);
	out.put_byte(QUERY_OPTIONS_PADDING_2);
	out.put32(0);
	out.put_byte(1);  // temporary query
	out.put_zeros(3);
	out.put_zeros(6 * 4);
	return out.record;
}

static constexpr layout_record<LAYOUT_EXTENDED_ICON_POSITION_SIZE> make_extended_icon_position()
{
	layout_writer<LAYOUT_EXTENDED_ICON_POSITION_SIZE> out(LITTLE_ENDIAN_ORDER);
	out.put32(ALL_WORKSPACES);
	out.put_byte(0);  // invisible
	out.put_byte(0);  // shown only from the boot volume
	out.put_zeros(2);
	out.put_zeros(5 * 4);
	out.put32(1);  // positions that follow
	out.put_float(260);
	out.put_float(80);
	out.put_float(0);  // the screen frame the position holds for
	out.put_float(0);
	out.put_float(1279);
	out.put_float(1023);
	out.put32(ALL_WORKSPACES);
	return out.record;
}

static constexpr layout_record<LAYOUT_ICON_POSITION_SIZE> make_icon_position()
{
	layout_writer<LAYOUT_ICON_POSITION_SIZE> out(LITTLE_ENDIAN_ORDER);
	out.put_byte(0);  // invisible
	out.put_zeros(3);
	out.put64(ICON_POSITION_FOLDER_ID);
	out.put_float(800);
	out.put_float(560);
	return out.record;
}

// --- README text styles ----------------------------------------------------------

#define STYLES_MAGIC "Ali!"
#define STYLES_VERSION 0
#define FONT_NAME_FIELD 64
#define STYLE_SHEAR_UPRIGHT 90  // degrees

struct layout_style_run {
	uint32 text_offset;
	uint32 points;
	uint8 red, green, blue;
};

// Offsets into the README: line 1 in 14 points with the "B" and "e" of "BeOS"
// in blue and red, the rest of the text from line 2 on in 10 points.
static constexpr layout_style_run readme_runs[] = {
	{0, 14, 0, 0, 0},
	{40, 14, 0, 0, 255},
	{41, 14, 255, 0, 0},
	{42, 14, 0, 0, 0},
	{61, 10, 0, 0, 0},
};

static constexpr layout_record<LAYOUT_TEXT_STYLES_SIZE> make_text_styles()
{
	layout_writer<LAYOUT_TEXT_STYLES_SIZE> out(BIG_ENDIAN_ORDER);
	out.put_chars(STYLES_MAGIC);
	out.put32(STYLES_VERSION);
	out.put32(sizeof(readme_runs) / sizeof(readme_runs[0]));
	for (const layout_style_run &run : readme_runs) {
		out.put32(run.text_offset);
		out.put_padded("Swis721 BT", FONT_NAME_FIELD);
		out.put_padded("Roman", FONT_NAME_FIELD);
		out.put_float(run.points);
		out.put_float(STYLE_SHEAR_UPRIGHT);
		out.put16(0);  // face
		out.put_byte(run.red);
		out.put_byte(run.green);
		out.put_byte(run.blue);
		out.put_byte(255);  // opaque
		out.put16(0);
	}
	return out.record;
}

// --- the records -------------------------------------------------------------------

constexpr layout_record<LAYOUT_COLUMNS_SIZE> layout_columns = make_columns();
constexpr layout_record<LAYOUT_VIEW_STATE_SIZE> layout_view_state = make_view_state();
constexpr layout_record<LAYOUT_VOLUME_MESSAGE_SIZE> layout_volume_message = make_volume_message();
constexpr layout_record<LAYOUT_QUERY_OPTIONS_SIZE> layout_query_options = make_query_options();
constexpr layout_record<LAYOUT_EXTENDED_ICON_POSITION_SIZE> layout_extended_icon_position =
	make_extended_icon_position();
constexpr layout_record<LAYOUT_ICON_POSITION_SIZE> layout_icon_position = make_icon_position();
constexpr layout_record<LAYOUT_TEXT_STYLES_SIZE> layout_text_styles = make_text_styles();

static_assert(layout_columns.length == LAYOUT_COLUMNS_SIZE, "column list fills its record");
static_assert(layout_view_state.length == LAYOUT_VIEW_STATE_SIZE, "view state fills its record");
static_assert(layout_volume_message.length == LAYOUT_VOLUME_MESSAGE_SIZE,
	"volume message fills its record");
static_assert(layout_query_options.length == LAYOUT_QUERY_OPTIONS_SIZE,
	"query options fill their record");
static_assert(layout_extended_icon_position.length == LAYOUT_EXTENDED_ICON_POSITION_SIZE,
	"extended icon position fills its record");
static_assert(layout_icon_position.length == LAYOUT_ICON_POSITION_SIZE,
	"icon position fills its record");
static_assert(layout_text_styles.length == LAYOUT_TEXT_STYLES_SIZE, "style runs fill their record");
