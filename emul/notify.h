// Change notifications of the emulated kernel: every notify_listener call is
// kept for tests (unless turned off) and handed to subscribers, which must be
// quick and must not call back into the volume (they run under its locks).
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
