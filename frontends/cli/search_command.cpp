// `sorvexfs search`: mounts the volume in this process, runs one query, prints
// rank, title and URL of every hit (tab-separated with control characters
// quoted, or JSON lines that also carry the excerpt) and unmounts.
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "frontends/cli/commands.h"
#include "text/printed_text.h"
#include "frontends/control/runtime_directory.h"
#include "frontends/volume/search_folders.h"
#include "frontends/volume/status_words.h"
#include "frontends/volume/user_messages.h"
#include "frontends/volume/volume_query.h"
#include "host/status.h"

namespace {

struct hit_fields {
	int32 rank = 0;
	std::string title, url;
	std::string excerpt;  // empty: none
};

int32 read_hit(int32 volume_id, int64 id, hit_fields *hit)
{
	uint32 type = 0;
	std::string order;
	int32 status = volume_read_attr_value(volume_id, id, "SORVEX:order", &type, &order);
	if (status == B_OK && (type != B_INT32_TYPE || order.size() != sizeof(hit->rank)))
		status = B_BAD_VALUE;
	if (status == B_OK) {
		std::memcpy(&hit->rank, order.data(), sizeof(hit->rank));
		status = volume_read_attr_value(volume_id, id, "META:title", &type, &hit->title);
	}
	if (status == B_OK)
		status = volume_read_attr_value(volume_id, id, "META:url", &type, &hit->url);
	// Absent without the excerpts setting, or for a hit the page gave no text.
	if (status == B_OK)
		volume_read_attr_value(volume_id, id, "SORVEX:excerpt", &type, &hit->excerpt);
	return status;
}

// JSON is UTF-8: a byte that is no UTF-8 becomes U+FFFD.
void print_hit(const hit_fields &hit, bool json)
{
	if (json) {
		nlohmann::json line = {{"rank", hit.rank}, {"title", hit.title}, {"url", hit.url}};
		if (!hit.excerpt.empty())
			line["excerpt"] = hit.excerpt;
		std::printf("%s\n",
			line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
				.c_str());
	} else {
		std::printf("%d\t%s\t%s\n", (int)hit.rank, printable_text(hit.title).c_str(),
			printable_text(hit.url).c_str());
	}
}

// Reads every hit, while the query is open, before printing any, so that a
// failure prints no half list.
int32 read_hits(int32 volume_id, const query_result &open, std::vector<hit_fields> *hits,
	std::string *failure)
{
	hits->resize(open.hits.size());
	for (size_t i = 0; i < hits->size(); i++) {
		int32 status = read_hit(volume_id, open.hits[i].id, &(*hits)[i]);
		if (status != B_OK) {
			*failure = "reading bookmark " + open.hits[i].name + ": " +
				host_status_text(status);
			return status;
		}
	}
	return B_OK;
}

}  // namespace

int run_search(const search_command &command)
{
	std::string error, runtime_dir;
	if (!volume_apply_options(command.volume, &error) ||
		!runtime_directory(true, &runtime_dir, &error) ||
		!volume_keep_files_under(runtime_dir + "/search.files", command.volume.debug,
			&error))
		return report_failure(error);
	mounted_volume volume;
	if (!volume_mount(&volume, &error))
		return report_failure(error);
	std::vector<hit_fields> hits;
	search_folders folders(volume.id);
	query_result result = volume_run_query(folders, bookmark_query_predicate(command.words),
		[&volume, &hits](const query_result &open, std::string *failure) {
			return read_hits(volume.id, open, &hits, failure);
		});
	int exit_status = 0;
	if (result.status != B_OK)
		exit_status = report_failure("search failed: " + result.failure);
	else
		for (const hit_fields &hit : hits)
			print_hit(hit, command.json);
	if (result.status == B_OK && result.dropped > 0)
		say(message_level::warning, dropped_hits_text(result.dropped));
	if (!volume_unmount(volume, &error))
		exit_status = report_failure(error);
	return exit_status;
}
