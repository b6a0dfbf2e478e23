// The "?WORDS" links of the root: each reading of a link runs its search on the
// query pool and replies from there; the table keeps one inode per name while
// the kernel holds lookups of it, under mutex_ (never held across a search).
#include "frontends/fuse/search_links.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <sstream>
#include <vector>

#include "frontends/fuse/linux_names.h"
#include "frontends/fuse/node_owners.h"
#include "frontends/volume/folder_reclaimer.h"
#include "frontends/volume/query_pool.h"
#include "frontends/volume/status_words.h"
#include "frontends/volume/user_messages.h"
#include "frontends/volume/volume_query.h"
#include "host/status.h"
#include "text/printed_text.h"

namespace {

const char search_lead = '?';
// Above every node id the volume hands out, which its node pool bounds far below.
const fuse_ino_t first_link_ino = (fuse_ino_t)1 << 40;
// Each path through a link runs the query again: the volume itself reuses a
// recent folder.
const double link_timeout_seconds = 0.0;

std::vector<std::string> words_of(const char *text)
{
	std::vector<std::string> words;
	std::istringstream in(text);
	std::string word;
	while (std::getline(in, word, ' '))
		if (!word.empty())
			words.push_back(word);
	return words;
}

}  // namespace

search_links::search_links(int32 volume_id, uid_t uid, gid_t gid, query_pool *pool,
	folder_reclaimer *reclaimer, node_owners *owners)
	: volume_id_(volume_id), uid_(uid), gid_(gid), pool_(pool), reclaimer_(reclaimer),
	  owners_(owners), next_ino_(first_link_ino)
{
}

bool search_links::asks_search(fuse_ino_t parent, const char *name)
{
	return parent == FUSE_ROOT_ID && name[0] == search_lead;
}

bool search_links::owns(fuse_ino_t ino)
{
	return ino >= first_link_ino;
}

void search_links::lookup(fuse_req_t req, const char *name)
{
	if (words_of(name + 1).empty())
		return (void)fuse_reply_err(req, ENOENT);
	fuse_entry_param entry;
	std::memset(&entry, 0, sizeof(entry));
	entry.ino = hold_link(name);
	fill_stat(entry.ino, &entry.attr);
	entry.attr_timeout = link_timeout_seconds;
	entry.entry_timeout = link_timeout_seconds;
	if (fuse_reply_entry(req, &entry) != 0)
		forget(entry.ino, 1);  // the kernel did not take it
}

void search_links::getattr(fuse_req_t req, fuse_ino_t ino)
{
	std::string name;
	if (!name_of(ino, &name))
		return (void)fuse_reply_err(req, ENOENT);
	struct stat st;
	fill_stat(ino, &st);
	fuse_reply_attr(req, &st, link_timeout_seconds);
}

void search_links::readlink(fuse_req_t req, fuse_ino_t ino)
{
	std::string name;
	if (!name_of(ino, &name))
		return (void)fuse_reply_err(req, ENOENT);
	if (!pool_->submit([this, req, name] { answer(req, name); }))
		fuse_reply_err(req, ESHUTDOWN);
}

void search_links::answer(fuse_req_t req, const std::string &name)
{
	// The link names the folder: one entry tells which.
	query_result result =
		reclaimer_->run_query(bookmark_query_predicate(words_of(name.c_str() + 1)), nullptr,
			1);
	if (result.status != B_OK) {
		say(message_level::error,
			"search failed for " + printable_text(name) + ": " +
				printable_text(result.failure));
		return (void)fuse_reply_err(req, search_failure_errno(result.outcome));
	}
	// A folder that kept no hit for want of room is no answer.
	if (result.hits.empty() && result.dropped > 0) {
		say(message_level::error,
			"search failed for " + printable_text(name) + ": " +
				dropped_hits_text(result.dropped));
		return (void)fuse_reply_err(req, ENOSPC);
	}
	tell_owner(req, result);
	if (result.dropped > 0)
		say(message_level::warning,
			"search for " + printable_text(name) + ": " +
				dropped_hits_text(result.dropped));
	if (result.folder == 0 || !result.folder_named)
		return (void)fuse_reply_err(req, ENOENT);
	fuse_reply_readlink(req, linux_name_of(result.folder_name).c_str());
}

// A folder this search made belongs to whoever asked for it; a reused one
// stays its maker's.
void search_links::tell_owner(fuse_req_t req, const query_result &result)
{
	const fuse_ctx *caller = fuse_req_ctx(req);
	if (caller->uid != uid_ && result.folder != 0 &&
		result.outcome.folder_made == result.folder)
		owners_->made(result.folder, node_owner{caller->uid, caller->gid}, false);
}

fuse_ino_t search_links::hold_link(const std::string &name)
{
	std::lock_guard<std::mutex> guard(mutex_);
	auto known = by_name_.find(name);
	if (known != by_name_.end()) {
		links_[known->second].lookups++;
		return known->second;
	}
	fuse_ino_t ino = next_ino_++;
	links_[ino] = link{name, 1};
	by_name_[name] = ino;
	return ino;
}

// The target is not known before the link is read: the size stays 0, which
// readers of links take as "ask".
void search_links::fill_stat(fuse_ino_t ino, struct stat *st) const
{
	std::memset(st, 0, sizeof(*st));
	st->st_ino = ino;
	st->st_mode = S_IFLNK | 0777;
	st->st_nlink = 1;
	st->st_uid = uid_;
	st->st_gid = gid_;
	st->st_atime = st->st_mtime = st->st_ctime = std::time(nullptr);
}

bool search_links::name_of(fuse_ino_t ino, std::string *name)
{
	std::lock_guard<std::mutex> guard(mutex_);
	auto found = links_.find(ino);
	if (found == links_.end())
		return false;
	*name = found->second.name;
	return true;
}

void search_links::forget(fuse_ino_t ino, uint64_t count)
{
	std::lock_guard<std::mutex> guard(mutex_);
	auto found = links_.find(ino);
	if (found == links_.end())
		return;
	link &known = found->second;
	known.lookups -= std::min(count, known.lookups);
	if (known.lookups != 0)
		return;
	by_name_.erase(known.name);
	links_.erase(found);
}
