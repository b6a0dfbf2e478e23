// Change notifications of the emulated kernel: every notify_listener call is
// kept for tests (unless turned off) and handed to subscribers, which must be
// quick and must not call back into the volume (they run under its locks).
// A thread may also capture the notifications it sends itself, as a search
// learns which folder it made.
#pragma once

#include <cstdint>
#include <functional>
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
void notifications_keep(bool keep);

typedef std::function<void(const notification &)> notification_listener;
int notifications_subscribe(notification_listener listener);  // returns a token
void notifications_unsubscribe(int token);

// Starts keeping the notifications this thread sends from now on.
void notifications_capture_start();
// This thread's notifications since notifications_capture_start, in order;
// ends the capture.
std::vector<notification> notifications_capture_take();
