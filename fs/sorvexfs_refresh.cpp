// Refresh in place: a search folder's words searched again, and the folder made
// to follow the new page without being made anew. A bookmark whose URL is still
// on the page keeps its node (id and name) and takes the new hit; a hit new on
// the page becomes a bookmark named as creation names it; a bookmark whose hit
// is gone is unlinked, announced as a removal; then the children stand in page
// order again. The search runs with no lock held; the matching holds the
// folder's lock, each update the bookmark's, and the reordering the folder's
// and then the volume lock, as the order of sorvexfs.h allows. One refresh of a
// folder runs at a time; a refresh that fails before the matching changes
// nothing.
#include <string.h>

#include "fs/fs_entry.h"
#include "fs/sorvexfs.h"
#include "search/parse_sorvex_html.h"
#include "search/sorvex_request.h"
#include "support/hash_index.h"

#define URL_TABLE_MIN 16

// A bookmark of the folder by the hash of its URL, until a hit of the new page
// claims it.
struct url_slot {
	struct fs_node *bookmark;  // null: an empty slot
	uint32 hash;
	bool claimed;
};

// A bookmark kept, by id, with the hit it takes.
struct kept_bookmark {
	int64 id;
	struct search_result *hit;
};

// What the matching decided, with room made before any change for the
// reordering at the end.
struct refresh_plan {
	struct url_slot *slots;
	uint32 slot_mask;
	struct kept_bookmark *kept;
	int32 kept_count;
	int64 *gone;
	int32 gone_count;
	struct fs_node **by_position;  // the page's hits, bookmarks once reordered
	// The address of each of the page's hits, by position: a bookmark stands
	// at a position only while it holds that very hit, which one left with an
	// older hit (its removal or update refused) never does. Kept as numbers,
	// since the hits no bookmark took are freed before they are compared.
	uintptr_t *hit_at;
	int32 hits;
	int32 first_order;  // the page's first hit's order: positions count from it
};

static void free_plan(struct refresh_plan *plan)
{
	kfree(plan->hit_at);
	kfree(plan->by_position);
	kfree(plan->gone);
	kfree(plan->kept);
	kfree(plan->slots);
}

static uint32 url_hash(const char *url)
{
	return hash_text(HASH_SEED, url);
}

static void add_bookmark(struct refresh_plan *plan, struct fs_node *bookmark)
{
	uint32 hash = url_hash(bookmark->result->url);
	uint32 at = hash & plan->slot_mask;
	while (plan->slots[at].bookmark != NULL)
		at = (at + 1) & plan->slot_mask;
	plan->slots[at].bookmark = bookmark;
	plan->slots[at].hash = hash;
}

// The slot of a bookmark that add_bookmark put in the table.
static const struct url_slot *slot_of(const struct refresh_plan *plan,
	const struct fs_node *bookmark)
{
	uint32 at = url_hash(bookmark->result->url) & plan->slot_mask;
	while (plan->slots[at].bookmark != bookmark)
		at = (at + 1) & plan->slot_mask;
	return &plan->slots[at];
}

// The first bookmark not yet claimed whose URL is the hit's, claimed; or null.
static struct fs_node *claim_bookmark(struct refresh_plan *plan, const char *url)
{
	uint32 hash = url_hash(url);
	for (uint32 at = hash & plan->slot_mask; plan->slots[at].bookmark != NULL;
		at = (at + 1) & plan->slot_mask) {
		struct url_slot *slot = &plan->slots[at];
		if (!slot->claimed && slot->hash == hash &&
			strcmp(slot->bookmark->result->url, url) == 0) {
			slot->claimed = true;
			return slot->bookmark;
		}
	}
	return NULL;
}

static int32 count_hits(const struct search_result *hit)
{
	int32 count = 0;
	for (; hit != NULL; hit = hit->next)
		count++;
	return count;
}

static int32 count_bookmarks(const struct fs_node *folder)
{
	int32 count = 0;
	for (const struct fs_node *child = folder->children; child != NULL;
		child = child->sibling_next)
		if (child->result != NULL)
			count++;
	return count;
}

static int32 make_plan(struct refresh_plan *plan, int32 bookmarks, int32 hits)
{
	uint32 slots = URL_TABLE_MIN;
	while (slots < 2 * (uint32)bookmarks)
		slots *= 2;
	plan->slot_mask = slots - 1;
	plan->slots = (struct url_slot *)kcalloc(slots, sizeof(struct url_slot));
	plan->kept = (struct kept_bookmark *)kcalloc((size_t)hits + 1, sizeof(*plan->kept));
	plan->gone = (int64 *)kcalloc((size_t)bookmarks + 1, sizeof(int64));
	plan->by_position = (struct fs_node **)kcalloc((size_t)hits + 1, sizeof(struct fs_node *));
	plan->hit_at = (uintptr_t *)kcalloc((size_t)hits + 1, sizeof(uintptr_t));
	plan->hits = hits;
	if (plan->slots == NULL || plan->kept == NULL || plan->gone == NULL ||
		plan->by_position == NULL || plan->hit_at == NULL) {
		free_plan(plan);
		return B_NO_MEMORY;
	}
	return B_OK;
}

// Pairs the page's hits with the folder's bookmarks by URL, in page order, so
// of two bookmarks of one URL the first on the page goes on the earlier hit.
// The hits kept leave the request's list, which then holds the new ones.
static int32 match_hits(struct fs_node *folder, struct sorvex_request *fresh,
	struct refresh_plan *plan)
{
	int32 status = acquire_lock(&folder->lock);
	if (status != B_OK)
		return status;
	status = make_plan(plan, count_bookmarks(folder), count_hits(fresh->results));
	if (status != B_OK) {
		release_lock(&folder->lock);
		return status;
	}
	for (struct fs_node *child = folder->children; child != NULL; child = child->sibling_next)
		if (child->result != NULL)
			add_bookmark(plan, child);
	if (fresh->results != NULL)
		plan->first_order = fresh->results->order;
	struct search_result **link = &fresh->results;
	for (int32 position = 0; *link != NULL; position++) {
		struct search_result *hit = *link;
		plan->hit_at[position] = (uintptr_t)hit;
		struct fs_node *bookmark = claim_bookmark(plan, hit->url);
		if (bookmark == NULL) {
			link = &hit->next;
			continue;
		}
		*link = hit->next;
		hit->next = NULL;
		plan->kept[plan->kept_count].id = bookmark->id;
		plan->kept[plan->kept_count++].hit = hit;
	}
	// The gone ones in the folder's order, not the table's, which the hash sets.
	for (struct fs_node *child = folder->children; child != NULL; child = child->sibling_next)
		if (child->result != NULL && !slot_of(plan, child)->claimed)
			plan->gone[plan->gone_count++] = child->id;
	release_lock(&folder->lock);
	return B_OK;
}

// A bookmark that went meanwhile (a user removed it) takes no hit; the hits
// no bookmark took are freed.
static int32 update_kept(struct fs_vol *vol, struct refresh_plan *plan)
{
	int32 updated = 0;
	for (int32 n = 0; n < plan->kept_count; n++) {
		struct kept_bookmark *kept = &plan->kept[n];
		struct fs_node *bookmark = NULL;
		bool held = get_vnode(vol->volume_id, kept->id, (void **)&bookmark) == B_OK;
		if (held && sorvexfs_replace_result(vol, bookmark, kept->hit) == B_OK)
			updated++;
		else
			kfree(kept->hit);
		kept->hit = NULL;
		if (held)
			put_vnode(vol->volume_id, kept->id);
	}
	return updated;
}

static int32 remove_gone(struct fs_vol *vol, struct fs_node *folder,
	const struct refresh_plan *plan)
{
	int32 removed = 0;
	for (int32 n = 0; n < plan->gone_count; n++)
		if (sorvexfs_unlink_id(vol, folder, plan->gone[n]) == B_OK)
			removed++;
	return removed;
}

// The page position of a child bookmark that holds a hit of the page, or -1 for
// any other entry.
static int32 position_of(const struct refresh_plan *plan, const struct fs_node *child)
{
	if (child->result == NULL)
		return -1;
	uint32 position = (uint32)child->result->order - (uint32)plan->first_order;
	if (position >= (uint32)plan->hits || plan->hit_at[position] != (uintptr_t)child->result)
		return -1;
	return (int32)position;
}

// Puts the folder's bookmarks of the page after its other entries (made with
// mkdir, or left over, as a bookmark whose removal or update was refused is),
// in page order; the listings then walk it afresh.
static void put_in_page_order(struct fs_vol *vol, struct fs_node *folder, struct refresh_plan *plan)
{
	if (acquire_lock(&folder->lock) != B_OK)
		return;
	if (acquire_lock(&vol->lock) != B_OK) {
		release_lock(&folder->lock);
		return;
	}
	struct fs_node *others = NULL;
	struct fs_node **others_tail = &others;
	for (struct fs_node *child = folder->children; child != NULL;) {
		struct fs_node *next = child->sibling_next;
		int32 position = position_of(plan, child);
		child->sibling_next = NULL;
		if (position >= 0 && plan->by_position[position] == NULL) {
			plan->by_position[position] = child;
		} else {
			*others_tail = child;
			others_tail = &child->sibling_next;
		}
		child = next;
	}
	for (int32 position = 0; position < plan->hits; position++) {
		if (plan->by_position[position] == NULL)
			continue;
		*others_tail = plan->by_position[position];
		others_tail = &plan->by_position[position]->sibling_next;
	}
	folder->children = others;
	folder->child_changes++;
	folder->refreshed_at = ktime(NULL);
	release_lock(&vol->lock);
	release_lock(&folder->lock);
}

static void free_hits(struct search_result *hit)
{
	while (hit != NULL) {
		struct search_result *next = hit->next;
		kfree(hit);
		hit = next;
	}
}

static bool is_search_folder(const struct fs_node *folder)
{
	// The request is set before the folder is marked ready, and stays.
	return (atomic_get((int32 *)&folder->node_flags) & FS_NODE_RESULTS_READY) &&
		(folder->stat.st_mode & S_IFMT) == S_IFDIR && folder->request != NULL &&
		folder->request->query != NULL;
}

// Searches again and applies the plan: removals first, so their nodes make
// room for the new hits, then the kept bookmarks, then the new ones.
static int32 refresh_with(struct fs_vol *vol, struct fs_node *folder, struct sorvex_request *fresh,
	struct sorvexfs_refresh_counts *counts)
{
	int32 status = sorvex_request_fetch(fresh);
	if (status != B_OK)
		return status;
	struct refresh_plan plan;
	memset(&plan, 0, sizeof(plan));
	status = match_hits(folder, fresh, &plan);
	if (status != B_OK) {
		free_hits(fresh->results);
		fresh->results = NULL;
		return status;
	}
	int32 new_hits = count_hits(fresh->results);
	counts->removed = remove_gone(vol, folder, &plan);
	counts->kept = update_kept(vol, &plan);
	counts->added = sorvex_request_hand_over(fresh);
	counts->dropped = new_hits - counts->added;
	put_in_page_order(vol, folder, &plan);
	free_plan(&plan);
	return B_OK;
}

int32 sorvexfs_refresh_folder(struct fs_vol *vol, struct fs_node *folder,
	struct sorvexfs_refresh_counts *counts)
{
	if (vol == NULL || folder == NULL || counts == NULL || !is_search_folder(folder))
		return B_BAD_VALUE;
	if (sorvexfs_parent_of(folder) == NULL)
		return B_ENTRY_NOT_FOUND;
	memset(counts, 0, sizeof(*counts));
	if (atomic_add(&folder->refreshing, 1) != 0) {
		atomic_add(&folder->refreshing, -1);
		return EALREADY;
	}
	struct sorvex_request *fresh = NULL;
	int32 status = sorvex_request_open(folder->request->query, vol, folder, &fresh);
	if (status == B_OK) {
		status = refresh_with(vol, folder, fresh, counts);
		sorvex_request_close(fresh);
		sorvex_request_free(fresh);
	}
	atomic_add(&folder->refreshing, -1);
	return status;
}

int32 sorvexfs_ioctl(void *ns, void *node, void *cookie, int32 cmd, void *buf, size_t len)
{
	(void)cookie;
	if (cmd != SORVEXFS_IOCTL_REFRESH)
		return B_BAD_VALUE;
	if (buf != NULL && len < sizeof(struct sorvexfs_refresh_counts))
		return B_BAD_VALUE;
	struct sorvexfs_refresh_counts counts;
	int32 status =
		sorvexfs_refresh_folder((struct fs_vol *)ns, (struct fs_node *)node, &counts);
	if (status == B_OK && buf != NULL)
		memcpy(buf, &counts, sizeof(counts));
	return status;
}
