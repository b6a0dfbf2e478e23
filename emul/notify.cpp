// notify_listener of the emulated kernel: record, then fan out to subscribers;
// the sending thread's own capture is thread-local and takes no lock.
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

thread_local bool capturing = false;
thread_local std::vector<notification> captured;

}  // namespace

int32 notify_listener(int32 code, int32 volume_id, int64 a, int64 b, int64 c, const char *name)
{
	notification n{code, volume_id, a, b, c, name != nullptr, name != nullptr ? name : ""};
	if (capturing)
		captured.push_back(n);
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

void notifications_capture_start()
{
	captured.clear();
	capturing = true;
}

std::vector<notification> notifications_capture_take()
{
	capturing = false;
	std::vector<notification> taken;
	taken.swap(captured);
	return taken;
}
