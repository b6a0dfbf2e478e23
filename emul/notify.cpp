// notify_listener of the emulated kernel: record, then fan out to the
// subscribers of the code; the sending thread's own capture is thread-local and
// takes no lock. The codes some subscriber wants are kept in an atomic word
// beside the table, so that a notification no one wants costs one load.
#include "emul/notify.h"

#include <atomic>
#include <map>
#include <mutex>

#include "host/kernel.h"

namespace {

struct subscriber {
	notification_code_set codes;
	notification_listener listener;
};

std::mutex notify_mutex;  // guards everything below but the atomic words
std::vector<notification> recorded;
std::atomic<bool> keep_recorded{false};  // tests that read them turn keeping on
std::map<int, subscriber> listeners;
std::atomic<notification_code_set> subscribed_codes{0};  // the union of the listeners' codes
int next_token = 1;

thread_local notification_code_set capturing = 0;
thread_local int64_t capturing_a = any_notification_id;
thread_local std::vector<notification> captured;

notification_code_set code_bit(int32 code)
{
	return code >= 0 && code < 32 ? (notification_code_set)1 << code : 0;
}

void update_subscribed_codes()
{
	notification_code_set codes = 0;
	for (const auto &entry : listeners)
		codes |= entry.second.codes;
	subscribed_codes = codes;
}

}  // namespace

notification_code_set notification_codes(std::initializer_list<int32_t> codes)
{
	notification_code_set set = 0;
	for (int32_t code : codes)
		set |= code_bit(code);
	return set;
}

int32 notify_listener(int32 code, int32 volume_id, int64 a, int64 b, int64 c, const char *name)
{
	notification_code_set bit = code_bit(code);
	bool subscribed = (subscribed_codes.load(std::memory_order_acquire) & bit) != 0;
	bool captures =
		(capturing & bit) != 0 && (capturing_a == any_notification_id || capturing_a == a);
	if (!subscribed && !captures && !keep_recorded.load(std::memory_order_acquire))
		return B_OK;
	notification n{code, volume_id, a, b, c, name != nullptr, name != nullptr ? name : ""};
	if (captures)
		captured.push_back(n);
	if (!subscribed && !keep_recorded.load(std::memory_order_acquire))
		return B_OK;
	std::lock_guard<std::mutex> guard(notify_mutex);
	if (keep_recorded)
		recorded.push_back(n);
	for (auto &entry : listeners)
		if ((entry.second.codes & bit) != 0)
			entry.second.listener(n);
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

int notifications_subscribe(notification_code_set codes, notification_listener listener)
{
	std::lock_guard<std::mutex> guard(notify_mutex);
	int token = next_token++;
	listeners.emplace(token, subscriber{codes, std::move(listener)});
	update_subscribed_codes();
	return token;
}

void notifications_unsubscribe(int token)
{
	std::lock_guard<std::mutex> guard(notify_mutex);
	listeners.erase(token);
	update_subscribed_codes();
}

void notifications_capture_start(notification_code_set codes, int64_t a)
{
	captured.clear();
	capturing = codes;
	capturing_a = a;
}

std::vector<notification> notifications_capture_take()
{
	capturing = 0;
	std::vector<notification> taken;
	taken.swap(captured);
	return taken;
}
