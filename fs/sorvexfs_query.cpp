// Queries: the one predicate the volume serves turns into a search folder under
// the root, filled by a search request on the opening thread, or into a folder
// made for the same words in the last 300 seconds (the reuse setting). Locks are held only briefly:
// the volume lock around query_folders, the folder's lock around its cookies
// and one read. Joining a reused folder and the last close nest the volume lock
// inside the folder's, so a folder leaves query_folders and takes its last
// cookie off as one step. No lock is held across the search; the vnode
// reference keeps the folder alive meanwhile.
#include <string.h>

#include "fs/attrs.h"
#include "fs/query.h"
#include "fs/settings.h"
#include "fs/sorvexfs.h"
#include "fs/sorvexfs_cookie.h"
#include "search/sorvex_request.h"
#include "support/lists2.h"

#define QUERY_PREFIX "((name==\"*"
#define QUERY_SUFFIX "\")&&(BEOS:TYPE==\"application/x-vnd.Be-bookmark\"))"
#define QUERY_READY_POLL_US 10000
#define SEARCH_FOLDER_PERMISSIONS 0755

int32 compare_fs_node_by_recent_query_string(const void *node, const void *words)
{
	const struct fs_node *folder = (const struct fs_node *)node;
	if (folder->request == NULL || folder->request->query == NULL)
		return -1;
	// No reuse at all asks anew every time, even within the second. A refresh
	// searched anew, so the window starts again with it.
	int32 searched = folder->stat.st_crtime > folder->refreshed_at ? folder->stat.st_crtime
								       : folder->refreshed_at;
	if (reuse_seconds == 0 || searched + (int64)reuse_seconds < ktime(NULL))
		return -1;
	return strcmp(folder->request->query, (const char *)words);
}

// The words of a recognised predicate, or null. Words that are empty once the
// stars are cut are not recognised: they would search for nothing.
static char *predicate_words(const char *query)
{
	size_t prefix = strlen(QUERY_PREFIX);
	if (strncmp(query, QUERY_PREFIX, prefix) != 0)
		return NULL;
	const char *end = NULL;
	char *words = query_unescape_string(query + prefix, &end, '"');
	if (words == NULL)
		return NULL;
	if (strcmp(end, QUERY_SUFFIX) != 0) {
		kfree(words);
		return NULL;
	}
	if (words[0] == '*')
		memmove(words, words + 1, strlen(words));
	size_t length = strlen(words);
	if (length > 0 && words[length - 1] == '*')
		words[length - 1] = '\0';
	query_strip_bracketed_Cc(words);
	if (words[0] == '\0') {
		kfree(words);
		return NULL;
	}
	return words;
}

// A recent folder for the words; its id is read under the volume lock, since the
// folder may be removed as soon as the lock is released.
static bool find_recent_folder(struct fs_vol *vol, const char *words, int64 *id)
{
	if (acquire_lock(&vol->lock) != B_OK)
		return false;
	struct fs_node *found = (struct fs_node *)sll_find(FS_QUERY_LINK, vol->query_folders,
		compare_fs_node_by_recent_query_string, words);
	if (found != NULL)
		*id = found->id;
	release_lock(&vol->lock);
	return found != NULL;
}

// Takes a folder off the recent ones, so that no later query reuses it.
static int32 forget_recent_folder(struct fs_vol *vol, struct fs_node *folder)
{
	int32 status = acquire_lock(&vol->lock);
	if (status != B_OK)
		return status;
	sll_remove(FS_QUERY_LINK, &vol->query_folders, folder);
	release_lock(&vol->lock);
	return B_OK;
}

static int32 compare_fs_node_by_address(const void *node, const void *wanted)
{
	return node == wanted ? 0 : 1;
}

// Attaches the query to a folder found among the recent ones if it is there
// still. Checked under the folder's lock, which the last close holds when it
// takes a folder off the list to remove it, so no query joins a folder that
// is going.
static bool attach_if_still_recent(struct fs_vol *vol, struct fs_node *folder,
	struct fs_cookie *cookie)
{
	if (acquire_lock(&folder->lock) != B_OK)
		return false;
	bool recent = false;
	if (acquire_lock(&vol->lock) == B_OK) {
		recent = sll_find(FS_QUERY_LINK, vol->query_folders, compare_fs_node_by_address,
				 folder) != NULL;
		release_lock(&vol->lock);
	}
	if (recent)
		sorvexfs_cookie_attach_locked(folder, cookie);
	release_lock(&folder->lock);
	return recent;
}

// Attaches the query to a recent folder for the words, if there is one
// (*reused). A get_vnode that fails (the folder went away meanwhile) is this
// step's failure; a folder that left the recent ones while the query waited for
// it is as good as none.
static int32 reuse_recent_folder(struct fs_vol *vol, const char *words, struct fs_cookie *cookie,
	bool *reused)
{
	int64 id = 0;
	struct fs_node *folder = NULL;
	*reused = false;
	if (!find_recent_folder(vol, words, &id))
		return B_OK;
	int32 status = get_vnode(vol->volume_id, id, (void **)&folder);
	if (status != B_OK)
		return status;
	while (!(atomic_get((int32 *)&folder->node_flags) & FS_NODE_RESULTS_READY))
		snooze(QUERY_READY_POLL_US);
	*reused = attach_if_still_recent(vol, folder, cookie);
	if (!*reused)
		put_vnode(vol->volume_id, id);
	return B_OK;
}

// The folder's name: the first 69 characters of the words without any '/'.
static void folder_name_of(const char *words, char name[FS_NODE_NAME_SIZE])
{
	sorvexfs_copy_name(name, words);
	char *to = name;
	for (const char *from = name; *from != '\0'; from++)
		if (*from != '/')
			*to++ = *from;
	*to = '\0';
}

// Makes a folder for the words and fills it; a folder whose search fails is
// removed again and the failing step's status returned.
static int32 search_new_folder(struct fs_vol *vol, const char *words, struct fs_node **out)
{
	char name[FS_NODE_NAME_SIZE];
	folder_name_of(words, name);
	struct fs_node *folder = NULL;
	int64 id = 0;
	// The folder is not touched before it is held: anyone may remove it as soon
	// as it is made. It is removed again by its id, which no other node gets.
	int32 status = sorvexfs_create_gen(vol, vol->root, name, 0, SEARCH_FOLDER_PERMISSIONS, &id,
		NULL, folders_attrs, true, true);
	if (status != B_OK)
		return status;
	status = get_vnode(vol->volume_id, id, (void **)&folder);
	if (status != B_OK)
		goto unlink;
	status = sorvex_request_open(words, vol, folder, &folder->request);
	if (status != B_OK)
		goto put;
	status = sorvex_request_process(folder->request);
	if (status != B_OK)
		goto close;
	// Unlink decides under the volume lock: a folder the user removed during
	// its search does not become a recent one. Without the lock the folder is
	// not made a recent one either: this query keeps its results, and later
	// ones search anew.
	if (acquire_lock(&vol->lock) == B_OK) {
		if (sorvexfs_parent_of(folder) != NULL)
			sll_insert_head(FS_QUERY_LINK, &vol->query_folders, folder);
		release_lock(&vol->lock);
	}
	*out = folder;
	return B_OK;

close:
	sorvex_request_close(folder->request);
put:
	put_vnode(vol->volume_id, id);
unlink:
	sorvexfs_unlink_id(vol, vol->root, id);
	return status;
}

// Attaches the query to the folder it has just filled, then lets the queries
// that wait to reuse the folder go on, whether the query could be attached or
// not. Attaching first keeps their last close from removing the folder under it.
static int32 attach_to_filled_folder(struct fs_node *folder, struct fs_cookie *cookie)
{
	int32 status = sorvexfs_cookie_attach(folder, cookie);
	atomic_or((int32 *)&folder->node_flags, FS_NODE_RESULTS_READY);
	return status;
}

int32 sorvexfs_open_query(void *ns, const char *query, uint32 flags, int32 port, int32 token,
	void **cookie)
{
	(void)flags, (void)port, (void)token;
	struct fs_vol *vol = (struct fs_vol *)ns;
	if (vol == NULL || query == NULL || cookie == NULL)
		return B_BAD_VALUE;
	struct fs_cookie *c = sorvexfs_cookie_make(0, FS_COOKIE_KIND_QUERY);
	if (c == NULL)
		return B_NO_MEMORY;
	char *words = predicate_words(query);
	if (words == NULL) {
		*cookie = c;
		return B_OK;
	}
	bool reused = false;
	int32 status = reuse_recent_folder(vol, words, c, &reused);
	if (status == B_OK && !reused) {
		struct fs_node *folder = NULL;
		status = search_new_folder(vol, words, &folder);
		if (status == B_OK) {
			status = attach_to_filled_folder(folder, c);
			if (status != B_OK)
				put_vnode(vol->volume_id, folder->id);
		}
	}
	kfree(words);
	if (status != B_OK) {
		sorvexfs_cookie_free(c);
		return status;
	}
	*cookie = c;
	return B_OK;
}

int32 sorvexfs_read_query(void *ns, void *cookie, int32 *num, struct dirent *buf, size_t bufsize)
{
	struct fs_vol *vol = (struct fs_vol *)ns;
	struct fs_cookie *c = (struct fs_cookie *)cookie;
	if (!sorvexfs_listing_call_ok(c, num, buf, bufsize))
		return B_BAD_VALUE;
	struct fs_node *folder = c->node;
	if (folder == NULL) {
		*num = 0;
		return B_OK;
	}
	int32 status = acquire_lock(&folder->lock);
	if (status != B_OK)
		return status;
	struct fs_node *bookmark = sorvexfs_child_at(folder, c, c->position);
	*num = 0;
	if (bookmark != NULL) {
		sorvexfs_fill_dirent(buf, vol, bookmark->id, folder->id, bookmark->name);
		c->position++;
		*num = 1;
	}
	release_lock(&folder->lock);
	return B_OK;
}

int32 sorvexfs_close_query(void *ns, void *cookie)
{
	struct fs_vol *vol = (struct fs_vol *)ns;
	struct fs_cookie *c = (struct fs_cookie *)cookie;
	if (c == NULL || c->node == NULL)
		return B_OK;
	struct fs_node *folder = c->node;
	int64 id = folder->id;
	bool remove = false;
	int32 status = acquire_lock(&folder->lock);
	if (status == B_OK) {
		sorvexfs_cookie_detach_locked(folder, c);
		if (folder->request != NULL)
			sorvex_request_close(folder->request);
		// Off the recent folders before the lock goes, so that no query joins
		// the folder while it is removed; one that cannot be taken off stays,
		// as a folder any later query may still reuse.
		if (sync_unlink_queries && folder->cookies == NULL) {
			status = forget_recent_folder(vol, folder);
			remove = status == B_OK;
		}
		release_lock(&folder->lock);
	}
	if (remove)
		sorvexfs_unlink_node_rec(vol, folder);
	int32 put = put_vnode(vol->volume_id, id);
	return status != B_OK ? status : put;
}
