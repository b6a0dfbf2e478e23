// Result bookmarks: one file per search hit in the search folder, carrying the
// hit as attributes, and a bookmark's hit replaced by the same hit found again.
// The bookmark's lock is held while its result slots are filled and announced,
// so attribute readers see none of them or all of them, old or new.
#include <string.h>

#include "fs/attrs.h"
#include "fs/sorvexfs.h"
#include "search/parse_sorvex_html.h"
#include "search/sorvex_request.h"
#include "search/string_utils.h"

#define BOOKMARK_PERMISSIONS 0644
#define FIRST_OPTIONAL_SLOT 4

static void set_slot(struct attr_def *slot, const char *name, uint32 type, uint32 size,
	const void *value)
{
	slot->name = name;
	slot->type = type;
	slot->size = size;
	slot->value = value;
}

static void set_string_slot(struct attr_def *slot, const char *name, const char *text)
{
	set_slot(slot, name, B_STRING_TYPE, (uint32)strlen(text) + 1, text);
}

static void announce(const struct fs_vol *vol, const struct fs_node *bookmark, const char *name)
{
	notify_listener(B_ATTR_CHANGED, vol->volume_id, 0, 0, bookmark->id, name);
}

static void announce_if(bool wanted, const struct fs_vol *vol, const struct fs_node *bookmark,
	const char *name)
{
	if (wanted)
		announce(vol, bookmark, name);
}

// Fills the slots in their order, announcing each one right after it is set
// when announce_each.
static void fill_result_attrs(const struct fs_vol *vol, struct fs_node *bookmark,
	bool announce_each)
{
	struct search_result *hit = bookmark->result;
	struct attr_def *slots = bookmark->result_attrs;
	set_string_slot(&slots[0], "META:title", hit->title);
	announce_if(announce_each, vol, bookmark, slots[0].name);
	set_string_slot(&slots[1], "META:url", hit->url);
	announce_if(announce_each, vol, bookmark, slots[1].name);
	set_string_slot(&slots[2], "META:keyw", bookmark->keywords);
	announce_if(announce_each, vol, bookmark, slots[2].name);
	set_slot(&slots[3], "SORVEX:order", B_INT32_TYPE, sizeof(hit->order), &hit->order);
	announce_if(announce_each, vol, bookmark, slots[3].name);

	const struct {
		const char *name;
		const char *text;
	} optional[] = {
		{"SORVEX:excerpt", hit->excerpt},
		{"SORVEX:cache_url", hit->cache_url},
		{"SORVEX:similar_url", hit->similar_url},
	};
	int slot = FIRST_OPTIONAL_SLOT;
	for (const auto &attr : optional) {
		if (attr.text[0] == '\0')
			continue;
		set_string_slot(&slots[slot], attr.name, attr.text);
		announce_if(announce_each, vol, bookmark, attr.name);
		slot++;
	}
}

// The slots are named by the same constant strings whenever they are filled,
// so a name is found by its address.
static const struct attr_def *slot_named(const struct attr_def *slots, const char *name)
{
	for (int slot = 0; slot < FS_RESULT_ATTR_SLOTS && slots[slot].name != NULL; slot++)
		if (slots[slot].name == name)
			return &slots[slot];
	return NULL;
}

static bool same_value(const struct attr_def *a, const struct attr_def *b)
{
	return a != NULL && b != NULL && a->type == b->type && a->size == b->size &&
		memcmp(a->value, b->value, a->size) == 0;
}

// Announces each attribute the new slots hold with another value than the old
// ones, or that only one of the two holds.
static void announce_changes(const struct fs_vol *vol, const struct fs_node *bookmark,
	const struct attr_def *old_slots)
{
	const struct attr_def *slots = bookmark->result_attrs;
	for (int slot = 0; slot < FS_RESULT_ATTR_SLOTS && slots[slot].name != NULL; slot++)
		if (!same_value(&slots[slot], slot_named(old_slots, slots[slot].name)))
			announce(vol, bookmark, slots[slot].name);
	for (int slot = 0; slot < FS_RESULT_ATTR_SLOTS && old_slots[slot].name != NULL; slot++)
		if (slot_named(slots, old_slots[slot].name) == NULL)
			announce(vol, bookmark, old_slots[slot].name);
}

int32 sorvexfs_replace_result(struct fs_vol *vol, struct fs_node *bookmark,
	struct search_result *result)
{
	int32 status = acquire_lock(&bookmark->lock);
	if (status != B_OK)
		return status;
	struct search_result *old = bookmark->result;
	struct attr_def old_slots[FS_RESULT_ATTR_SLOTS];
	memcpy(old_slots, bookmark->result_attrs, sizeof(old_slots));
	memset(bookmark->result_attrs, 0, sizeof(bookmark->result_attrs));
	bookmark->result = result;
	fill_result_attrs(vol, bookmark, false);
	announce_changes(vol, bookmark, old_slots);
	release_lock(&bookmark->lock);
	// Readers reach a hit only under the lock, through the slots just replaced.
	kfree(old);
	return B_OK;
}

int32 sorvexfs_push_result_to_query(struct sorvex_request *request, struct search_result *result)
{
	if (request == NULL || request->volume == NULL || request->folder == NULL || result == NULL)
		return B_BAD_VALUE;
	char name[FS_NODE_NAME_SIZE];
	sorvexfs_copy_name(name, result->title);
	for (char *p = name; *p != '\0'; p++)
		if (*p == '/')
			*p = '_';

	char *keywords = duplicate_string(request->query);
	if (keywords == NULL)
		return B_NO_MEMORY;
	struct fs_node *bookmark = NULL;
	int64 id = 0;
	int32 status = sorvexfs_create_gen(request->volume, request->folder, name, 0,
		BOOKMARK_PERMISSIONS, &id, &bookmark, bookmark_attrs, false, true);
	if (status != B_OK) {
		kfree(keywords);
		return status;
	}
	// Once created the bookmark can be unlinked and freed by another thread; a
	// reference keeps it while the hit is attached. If it is already gone, the
	// hit stays the caller's.
	status = get_vnode(request->volume->volume_id, id, (void **)&bookmark);
	if (status != B_OK) {
		kfree(keywords);
		return status;
	}
	status = acquire_lock(&bookmark->lock);
	if (status != B_OK) {
		put_vnode(request->volume->volume_id, id);
		kfree(keywords);
		return status;
	}
	bookmark->result = result;
	bookmark->keywords = keywords;
	fill_result_attrs(request->volume, bookmark, true);
	release_lock(&bookmark->lock);
	put_vnode(request->volume->volume_id, id);
	return B_OK;
}
