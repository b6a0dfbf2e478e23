// A search's outcome (see the header), read from the thread's own captures of
// debug lines, notifications and socket exchange, which take no lock. The
// debug lines are matched by the leads of host/debug_lines.h, which the volume
// writes them with.
#include "emul/search_outcome.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "emul/debug_log.h"
#include "emul/notify.h"
#include "emul/vfs.h"
#include "host/debug_lines.h"
#include "host/kernel.h"
#include "host/status.h"

namespace {

const char answer_line[] = DEBUG_LINE_ANSWER;
const char fetch_error_line[] = DEBUG_LINE_FETCH_ERROR;
const char dropped_line[] = DEBUG_LINE_HITS_DROPPED;

thread_local int32_t gathering_volume = 0;
thread_local bool gathering_refresh = false;

bool is_success_answer(long code)
{
	return code >= 200 && code <= 299;
}

// The number after the lead when the line starts with it.
template <size_t N>
bool number_after(const std::string &line, const char (&lead)[N], int base, long *number)
{
	if (line.compare(0, N - 1, lead) != 0)
		return false;
	*number = std::strtol(line.c_str() + N - 1, nullptr, base);
	return true;
}

void read_lines(const std::vector<std::string> &lines, search_outcome *outcome)
{
	for (const std::string &line : lines) {
		long number = 0;
		if (number_after(line, answer_line, 10, &number) && outcome->server_answer == 0)
			outcome->server_answer = number;
		else if (number_after(line, fetch_error_line, 16, &number) && number != 0)
			outcome->fetch_failed = true;
		else if (number_after(line, dropped_line, 10, &number))
			outcome->hits_dropped += number;
	}
}

// The folder the notices tell was made in the root, and its name.
void note_folder_made(int32_t volume_id, const std::vector<notification> &sent,
	search_outcome *outcome)
{
	int64 root = vfs_root_id(volume_id);
	for (const notification &n : sent)
		if (n.code == B_ENTRY_CREATED && n.volume_id == volume_id && n.a == root) {
			outcome->folder_made = n.c;
			outcome->folder_made_name = n.name;
			return;
		}
}

}  // namespace

void search_outcome_start(int32_t volume_id)
{
	gathering_volume = volume_id;
	gathering_refresh = false;
	debug_log_capture_start();
	// Only the creation of the folder is looked for, never the bookmarks' notices.
	notifications_capture_start(notification_codes({B_ENTRY_CREATED}), vfs_root_id(volume_id));
	socket_exchange_capture_start();
}

void search_outcome_start_refresh(int32_t volume_id)
{
	search_outcome_start(volume_id);
	gathering_refresh = true;
	notifications_capture_start(notification_codes({B_ENTRY_CREATED, B_ATTR_CHANGED}));
}

search_outcome search_outcome_take(int32_t status)
{
	search_outcome outcome;
	outcome.status = status;
	outcome.exchange = socket_exchange_capture_take();
	std::vector<notification> sent = notifications_capture_take();
	read_lines(debug_log_capture_take(), &outcome);
	if (status == B_OK && !gathering_refresh)
		note_folder_made(gathering_volume, sent, &outcome);
	if (gathering_refresh)
		outcome.refresh_notices.swap(sent);
	gathering_refresh = false;
	outcome.failure = search_failure_of(status, outcome);
	return outcome;
}

search_failure search_failure_of(int32_t status, const search_outcome &outcome)
{
	const socket_exchange &exchange = outcome.exchange;
	if (status == B_OK)
		return search_failure::none;
	if (exchange.aborted)
		return search_failure::stopping;
	if (exchange.deadline_reached)
		return search_failure::deadline;
	if (exchange.attempted && !exchange.connected)
		return search_failure::unreachable;
	long answer = outcome.server_answer;
	if (answer != 0 && !is_success_answer(answer))
		return search_failure::server_refused;
	if (status == B_NO_MEMORY && answer == 0 && outcome.fetch_failed)
		return search_failure::no_http_answer;
	if (status == B_BAD_VALUE && is_success_answer(answer))
		return search_failure::page_unrecognised;
	return search_failure::status;
}
