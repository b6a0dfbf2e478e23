// Change notifications of the emulated kernel: every notify_listener call is
// kept for tests (once turned on) and handed to the subscribers of its code,
// which must be quick and must not call back into the volume (they run under
// its locks). A thread may also capture the notifications of some codes it
// sends itself, as a search learns which folder it made. A notification that
// nobody keeps, subscribes to or captures is not even built.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

struct notification {
	int32_t code;
	int32_t volume_id;
	int64_t a, b, c;
	bool has_name;
	std::string name;
};

std::vector<notification> notifications_recorded();
void notifications_clear();
void notifications_keep(bool keep);  // off by default

// A set of notification codes (B_ENTRY_CREATED and the like), for the calls
// below: notification_codes({B_STAT_CHANGED, B_ENTRY_REMOVED}).
typedef uint32_t notification_code_set;
notification_code_set notification_codes(std::initializer_list<int32_t> codes);

typedef std::function<void(const notification &)> notification_listener;
// Hands the listener every notification of those codes; returns a token.
int notifications_subscribe(notification_code_set codes, notification_listener listener);
void notifications_unsubscribe(int token);

// For notifications_capture_start: a capture of any first id.
const int64_t any_notification_id = INT64_MIN;
// Starts keeping the notifications of those codes this thread sends from now on,
// only those whose first id (an entry's directory) is a unless that is
// any_notification_id: a search after the folder it makes in the root need not
// have a notice built for each of its bookmarks.
void notifications_capture_start(notification_code_set codes, int64_t a = any_notification_id);
// This thread's captured notifications since notifications_capture_start, in
// order; ends the capture.
std::vector<notification> notifications_capture_take();
