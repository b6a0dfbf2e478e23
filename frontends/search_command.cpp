// `sorvexfs search`: mounts the volume in this process, runs one query, prints
// rank, title and URL of every hit (tab-separated, or JSON lines) and unmounts.
#include <cstdio>
#include <cstring>

#include "emul/debug_log.h"
#include "emul/notify.h"
#include "frontends/commands.h"
#include "frontends/host_errno.h"
#include "frontends/volume_query.h"
#include "host/status.h"

namespace {

// Turns the nodes a query finds into printed lines. run_search applies the volume options before
// mounting, then passes the query's result to print_hits, which has read_hit fill one of these
// records per node id. The attributes are read through the mounted volume, so that must happen
// before the unmount.
struct hit_fields {
	int32 rank = 0;
	std::string title, url;
};

// Each read runs only while status is B_OK, so the first failure is what the caller gets.
int32 read_hit(int32 volume_id, int64 id, hit_fields *hit)
{
	uint32 type = 0;
	std::string order;
	int32 status = volume_read_attr_value(volume_id, id, "SORVEX:order", &type, &order);
	// The memcpy below takes exactly sizeof(hit->rank) bytes, so a value of another type or length
	// must stop here.
	if (status == B_OK && (type != B_INT32_TYPE || order.size() != sizeof(hit->rank)))
		status = B_BAD_VALUE;
	if (status == B_OK) {
		std::memcpy(&hit->rank, order.data(), sizeof(hit->rank));
		status = volume_read_attr_value(volume_id, id, "META:title", &type, &hit->title);
	}
	if (status == B_OK)
		status = volume_read_attr_value(volume_id, id, "META:url", &type, &hit->url);
	return status;
}

std::string json_string(const std::string &text)
{
	std::string out = "\"";
	// Unsigned, because a UTF-8 byte such as 0xC3 would be negative in a signed char and count as
	// below 0x20.
	for (unsigned char c : text) {
		if (c == '"' || c == '\\') {
			out += '\\';
			out += (char)c;
		} else if (c < 0x20) {
			char escaped[8];
			std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
			out += escaped;
		} else {
			out += (char)c;
		}
	}
	return out + "\"";
}

void print_hit(const hit_fields &hit, bool json)
{
	if (json)
		std::printf("{\"rank\":%d,\"title\":%s,\"url\":%s}\n", (int)hit.rank,
			json_string(hit.title).c_str(), json_string(hit.url).c_str());
	else
		std::printf("%d\t%s\t%s\n", (int)hit.rank, hit.title.c_str(), hit.url.c_str());
}

// Reads every hit before printing any, so that a failure prints no half list.
int print_hits(int32 volume_id, const query_result &result, bool json)
{
	// With no hits both loops are skipped, nothing is printed and the result is 0.
	std::vector<hit_fields> hits(result.hits.size());
	for (size_t i = 0; i < hits.size(); i++) {
		int32 status = read_hit(volume_id, result.hits[i].id, &hits[i]);
		if (status != B_OK)
			return report_failure("reading bookmark " + result.hits[i].name + ": " +
				host_status_text(status));
	}
	for (const hit_fields &hit : hits)
		print_hit(hit, json);
	return 0;
}

}  // namespace

int run_search(const search_command &command)
{
	std::string error;
	if (!volume_apply_options(command.volume, &error))
		return report_failure(error);
	debug_log_keep(false);  // the search reads the lines of its own thread
	notifications_keep(false);
	mounted_volume volume;
	if (!volume_mount(&volume, &error))
		return report_failure(error);
	query_result result = volume_run_query(volume.id, bookmark_query_predicate(command.words));
	int exit_status = result.status != B_OK ? report_failure("search failed: " + result.failure)
						: print_hits(volume.id, result, command.json);
	// Reached after a failed query too; a failed unmount replaces the status even when the hits
	// are already printed.
	if (!volume_unmount(volume, &error))
		exit_status = report_failure(error);
	return exit_status;
}
