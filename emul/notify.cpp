// notify_listener of the emulated kernel: record, then fan out to subscribers.
#include "emul/notify.h"

#include <map>
#include <mutex>

#include "host/kernel.h"

namespace {

std::mutex notify_mutex;  // guards everything below
std::vector<notification> recorded;
bool keep_recorded = true;
std::map<int, notification_listener> listeners;
int next_token = 1;

}  // namespace

int32 notify_listener(int32 code, int32 volume_id, int64 a, int64 b, int64 c, const char *name)
{
	notification n{code, volume_id, a, b, c, name != nullptr, name != nullptr ? name : ""};
	std::lock_guard<std::mutex> guard(notify_mutex);
	if (keep_recorded)
		recorded.push_back(n);
	for (auto &entry : listeners)
		entry.second(n);
	return B_OK;
}

std::vector<notification> notifications_recorded()
{
	std::lock_guard<std::mutex> guard(notify_mutex);
	return recorded;
}

void notifications_clear()
{
	std::lock_guard<std::mutex> guard(notify_mutex);
	recorded.clear();
}

void notifications_keep(bool keep)
{
	std::lock_guard<std::mutex> guard(notify_mutex);
	keep_recorded = keep;
}

int notifications_subscribe(notification_listener listener)
{
	std::lock_guard<std::mutex> guard(notify_mutex);
	int token = next_token++;
	listeners.emplace(token, std::move(listener));
	return token;
}

void notifications_unsubscribe(int token)
{
	std::lock_guard<std::mutex> guard(notify_mutex);
	listeners.erase(token);
}
