// Built-in content: the attribute table of each kind of node, the README text,
// and the creation of the root's three built-in entries at mount. The tables and
// all they point to are constant and shared by every node without locking.
#include "fs/attrs.h"

#include "fs/attrs_layout.h"
#include "fs/sorvex_icon.h"

#define BUILTIN_PERMISSIONS 0444

#define TRACKER_QUERY_MODE_BY_NAME 0x4662796E  // 'Fbyn', the file manager's by-name query
#define README_TEXT_ENCODING 0xFFFF

#define STRING_ATTR(name, type, text) \
	{ \
		name, type, sizeof(text), text \
	}
#define VALUE_ATTR(name, type, value) \
	{ \
		name, type, sizeof(value), &value \
	}
#define RECORD_ATTR(name, type, record) \
	{ \
		name, type, sizeof(record.bytes), record.bytes \
	}
#define ICON_ATTR(name, type, icon) \
	{ \
		name, type, sizeof(icon.pixels), icon.pixels \
	}
#define END_OF_TABLE \
	{ \
		NULL, 0, 0, NULL \
	}

#define DIRECTORY_TYPE "application/x-vnd.Be-directory"

static const int32 int32_zero = 0;
static const int32 int32_one = 1;
static const uint8 bool_true = 1;

const struct attr_def root_folder_attrs[] = {
	STRING_ATTR("BEOS:TYPE", B_MIME_STRING_TYPE, DIRECTORY_TYPE),
	ICON_ATTR("BEOS:M:STD_ICON", B_MINI_ICON_TYPE, sorvex_icon_M),
	ICON_ATTR("BEOS:L:STD_ICON", B_LARGE_ICON_TYPE, sorvex_icon_L),
	END_OF_TABLE,
};

// The last entry's name is the empty string, not a null one: it repeats the
// view state and is listed, stated and read like any other.
const struct attr_def folders_attrs[] = {
	STRING_ATTR("BEOS:TYPE", B_MIME_STRING_TYPE, DIRECTORY_TYPE),
	RECORD_ATTR("_trk/columns_le", B_RAW_TYPE, layout_columns),
	RECORD_ATTR("_trk/viewstate_le", B_RAW_TYPE, layout_view_state),
	RECORD_ATTR("", B_RAW_TYPE, layout_view_state),
	END_OF_TABLE,
};

const struct attr_def bookmark_attrs[] = {
	STRING_ATTR("BEOS:TYPE", B_MIME_STRING_TYPE, "application/x-vnd.Be-bookmark"),
	END_OF_TABLE,
};

// The question, in the bracketed two-case form a name query folds back into
// words; the apostrophe is escaped.
#define TEMPLATE_QUERY \
	"((name==\"*[aA][nN][yY] [qQ][uU][eE][sS][tT][iI][oO][nN] [yY][oO][uU]\\'[dD] " \
	"[lL][iI][kK][eE] [tT][oO] [aA][sS][kK] [sS][oO][rR][vV][eE][xX] ?*\")&&" \
	"(BEOS:TYPE==\"application/x-vnd.Be-bookmark\"))"
#define TEMPLATE_QUESTION "Any question you'd like to ask sorvex ?"

// The selection covers the whole question in the text field.
static const int32 question_selection_end = sizeof(TEMPLATE_QUESTION) - 1;
static const int32 query_mode_by_name = TRACKER_QUERY_MODE_BY_NAME;

const struct attr_def template_1_attrs[] = {
	STRING_ATTR("BEOS:TYPE", B_MIME_STRING_TYPE, "application/x-vnd.Be-queryTemplate"),
	STRING_ATTR("_trk/qrystr", B_STRING_TYPE, TEMPLATE_QUERY),
	VALUE_ATTR("_trk/queryDynamicDate", B_BOOL_TYPE, bool_true),
	VALUE_ATTR("_trk/recentQuery", B_INT32_TYPE, int32_one),
	RECORD_ATTR("_trk/qryvol1", B_MESSAGE_TYPE, layout_volume_message),
	STRING_ATTR("_trk/qryinitmime", B_STRING_TYPE, "Bookmark"),
	VALUE_ATTR("_trk/qryinitmode", B_INT32_TYPE, query_mode_by_name),
	RECORD_ATTR("_trk/qrymoreoptions_le", B_RAW_TYPE, layout_query_options),
	STRING_ATTR("_trk/qryinitstr", B_STRING_TYPE, TEMPLATE_QUESTION),
	STRING_ATTR("_trk/focusedView", B_STRING_TYPE, "TextControl"),
	VALUE_ATTR("_trk/focusedSelEnd", B_INT32_TYPE, question_selection_end),
	VALUE_ATTR("_trk/focusedSelStart", B_INT32_TYPE, int32_zero),
	RECORD_ATTR("_trk/xtpinfo_le", B_RAW_TYPE, layout_extended_icon_position),
	RECORD_ATTR("_trk/pinfo_le", B_RAW_TYPE, layout_icon_position),
	RECORD_ATTR("_trk/columns_le", B_RAW_TYPE, layout_columns),
	RECORD_ATTR("_trk/viewstate_le", B_RAW_TYPE, layout_view_state),
	END_OF_TABLE,
};

static_assert(sizeof(TEMPLATE_QUERY) == 191, "the template's predicate is 190 characters");
static_assert(sizeof(TEMPLATE_QUESTION) == 40, "the template's question is 39 characters");

static const int32 text_encoding = README_TEXT_ENCODING;

const struct attr_def text_attrs[] = {
	STRING_ATTR("BEOS:TYPE", B_MIME_STRING_TYPE, "text/plain"),
	VALUE_ATTR("be:encoding", B_INT32_TYPE, text_encoding),
	VALUE_ATTR("alignment", B_INT32_TYPE, int32_zero),
	VALUE_ATTR("wrap", B_BOOL_TYPE, bool_true),
	RECORD_ATTR("styles", B_RAW_TYPE, layout_text_styles),
	END_OF_TABLE,
};

const struct attr_def mailto_me_bookmark_attrs[] = {
	STRING_ATTR("BEOS:TYPE", B_MIME_STRING_TYPE, "application/x-person"),
	STRING_ATTR("META:email", B_STRING_TYPE, "maintainers@sorvexfs.example.invalid"),
	STRING_ATTR("META:name", B_STRING_TYPE, "sorvexfs maintainers"),
	STRING_ATTR("META:country", B_STRING_TYPE, "Internet"),
	STRING_ATTR("META:nickname", B_STRING_TYPE, "sorvexfs"),
	STRING_ATTR("META:company", B_STRING_TYPE, "sorvexfs project"),
	STRING_ATTR("META:url", B_STRING_TYPE, ""),
	STRING_ATTR("META:group", B_STRING_TYPE, ""),
	STRING_ATTR("IM:connections", B_STRING_TYPE, "irc:0000"),
	END_OF_TABLE,
};

// Line 1 must stay 60 bytes before its newline: the text styles colour bytes 40
// and 41 (the "Be" of "BeOS") and change the size at byte 61.
#define README_LINE_1 "Welcome to the Sorvex\u2122 FileSystem for BeOS\u2122 and Zeta\u2122.\n"
#define README_NOTICES \
	"Copyright (c) 2026 sorvexfs maintainers.\n" \
	"Sorvex is a trademark of Sorvex Inc.\n" \
	"The BeOS mark is owned by Be, Inc.\n" \
	"Zeta is a trademark of yellowTAB GmbH.\n"
#define README_HINT "Use \"Search Sorvex\" query template in this folder to ask sorvex anything.\n"

constexpr char readme_text[] = README_LINE_1 README_NOTICES "\n" README_HINT;
const uint32 readme_text_size = sizeof(readme_text) - 1;

static_assert(sizeof(README_LINE_1) - 1 == 61, "line 1 is 60 bytes and its newline");
static_assert(readme_text[40] == 'B' && readme_text[41] == 'e', "the styled letters of BeOS");
static_assert(sizeof(readme_text) - 1 == 288, "the README is 288 bytes");

// Creates one built-in file of the root and marks it so unlink refuses it.
static int32 publish_entry(struct fs_vol *vol, const char *name, const struct attr_def *attrs,
	struct fs_node **out)
{
	struct fs_node *node = NULL;
	int32 status = sorvexfs_create_gen(vol, vol->root, name, 0, BUILTIN_PERMISSIONS, NULL,
		&node, attrs, false, true);
	if (status != B_OK)
		return status;
	node->node_flags |= FS_NODE_BUILTIN;
	*out = node;
	return B_OK;
}

int32 sorvexfs_publish_static_entries(struct fs_vol *vol)
{
	if (vol == NULL || vol->root == NULL)
		return B_BAD_VALUE;
	struct fs_node *node;
	int32 status = publish_entry(vol, "Search Sorvex", template_1_attrs, &node);
	if (status != B_OK)
		return status;
	status = publish_entry(vol, "README", text_attrs, &node);
	if (status != B_OK)
		return status;
	node->content = readme_text;
	node->content_size = readme_text_size;
	return publish_entry(vol, "Author", mailto_me_bookmark_attrs, &node);
}
