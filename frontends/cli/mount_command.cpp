// `sorvexfs mount`: the volume under a Linux mount point through libfuse, with
// the control socket that `sorvexfs query` talks to. Set-up builds the pieces
// in order and tear-down gives them back in reverse; everything that can fail
// happens before the process goes to the background.
//
// Searches run on the query pool, whoever asks: a client of the control socket
// (each served on a thread of its own) or a lookup through FUSE. Room for them
// is made ahead of need on the reclaimer's thread.
//
// Stopping: SIGINT, SIGTERM and SIGHUP are blocked everywhere and taken by one
// waiting thread, which fails every waiting search, stops the reclaimer, the
// control threads, the query pool and the notifier while the session still answers requests (a
// kernel invalidation in progress may wait for one), then ends the session loop. An unmount from
// outside ends the loop by itself; the same stop then follows.
#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#include "emul/modules.h"
#include "frontends/cli/commands.h"
#include "frontends/control/control_channel.h"
#include "frontends/volume/folder_reclaimer.h"
#include "frontends/fuse/fuse_volume.h"
#include "frontends/fuse/linux_names.h"
#include "frontends/control/mount_identity.h"
#include "frontends/control/runtime_directory.h"
#include "frontends/volume/query_pool.h"
#include "frontends/volume/search_folders.h"
#include "frontends/volume/service_check.h"
#include "frontends/volume/user_messages.h"
#include "frontends/volume/volume_query.h"
#include "host/status.h"

namespace {

const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};
// Wakes the loop's thread from its wait once the session has been told to end.
const int wake_signal = SIGUSR1;
const std::chrono::milliseconds wake_interval(20);
const char program_name[] = "sorvexfs";
const char own_fuse_options[] = "fsname=sorvexfs,subtype=sorvexfs";
const char fuse_device[] = "/dev/fuse";
const uint16_t volume_service_port = 80;  // where the volume's searches go unless mapped
// Long enough for a service across a network, short enough not to hold a boot up.
const int service_check_ms = 2000;

struct mount_state {
	std::string mount_point;
	std::string files_dir;  // the volume's files, removed when the mount ends
	mounted_volume volume;
	bool volume_mounted = false;
	std::unique_ptr<search_folders> folders;
	std::unique_ptr<folder_reclaimer> reclaimer;
	fuse_volume *layer = nullptr;
	const char *bookmark_suffix = "";  // after each bookmark's name, for its format
	control_server control;
	query_pool pool;
	fuse_args args = FUSE_ARGS_INIT(0, nullptr);
	fuse_session *session = nullptr;
	bool session_mounted = false;
	std::string device;  // of the mount, once made (mount_identity.h)

	std::once_flag side_threads_stopped;
	std::atomic<bool> loop_done{false};
	pthread_t loop_thread;
	std::thread signal_waiter;
};

sigset_t stop_signal_set()
{
	sigset_t set;
	sigemptyset(&set);
	for (int signal : stop_signals)
		sigaddset(&set, signal);
	return set;
}

void on_wake(int) {}

// Before any thread exists, so that every thread inherits the mask.
void take_over_signals()
{
	sigset_t set = stop_signal_set();
	pthread_sigmask(SIG_BLOCK, &set, nullptr);
	struct sigaction wake = {};
	wake.sa_handler = on_wake;  // no SA_RESTART: the loop's wait must return
	sigemptyset(&wake.sa_mask);
	sigaction(wake_signal, &wake, nullptr);
	std::signal(SIGPIPE, SIG_IGN);
}

// The paths of the hits relative to the mount point, as Linux shows them:
// search folder/bookmark, the bookmark's name with the suffix of its format.
// Every hit is in the query's folder.
std::vector<std::string> hit_paths(const query_result &result, const char *suffix)
{
	std::string folder = linux_name_of(result.folder_name);
	std::vector<std::string> paths;
	for (const query_hit &hit : result.hits)
		paths.push_back(folder + "/" + linux_name_of(hit.name) + suffix);
	return paths;
}

// Why the volume made no folder for a question it took without a failure.
const char refused_question[] =
	"the volume searches for no such question: give words, or a predicate of the form "
	"((name==\"*WORDS*\")&&(BEOS:TYPE==\"application/x-vnd.Be-bookmark\"))";

// A hit's attributes as one JSON object: text as strings (a byte that is no
// UTF-8 as U+FFFD), 32-bit numbers as numbers; icons and other raw values
// are left out.
std::string attributes_json(int32 volume_id, int64 id)
{
	nlohmann::json attributes = nlohmann::json::object();
	std::vector<std::string> names;
	volume_attr_names(volume_id, id, &names);
	for (const std::string &name : names) {
		uint32 type = 0;
		std::string value;
		if (volume_read_attr_value(volume_id, id, name, &type, &value) != B_OK)
			continue;
		if (type == B_STRING_TYPE || type == B_MIME_STRING_TYPE) {
			attributes[name] = value;
		} else if (type == B_INT32_TYPE && value.size() == sizeof(int32)) {
			int32 number = 0;
			std::memcpy(&number, value.data(), sizeof(number));
			attributes[name] = number;
		}
	}
	return attributes.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The folder's name is the one the mount knows it by, never looked for in the
// root's listing, which can miss an entry while others come and go.
control_answer answer_query(const mounted_volume &volume, folder_reclaimer &reclaimer,
	const char *suffix, const std::string &predicate, bool with_attributes)
{
	control_answer answer;
	query_result result = reclaimer.run_query(predicate,
		[&volume, &answer, with_attributes](const query_result &open, std::string *) {
			// Read while the query is open: sync_unlink removes the hits at its close.
			answer.attributes.clear();
			for (size_t n = 0; with_attributes && n < open.hits.size(); n++)
				answer.attributes.push_back(
					attributes_json(volume.id, open.hits[n].id));
			return (int32)B_OK;
		});
	answer.ok = result.status == B_OK && result.folder != 0 && result.folder_named;
	answer.dropped = result.dropped;
	if (answer.ok)
		answer.paths = hit_paths(result, suffix);
	else if (result.status != B_OK)
		answer.failure = result.failure;
	else
		answer.failure = result.folder == 0 ? refused_question : folder_left_root;
	if (!answer.ok)
		answer.attributes.clear();
	return answer;
}

// Whether one of the -o options, each a comma-separated list, is allow_other.
bool allows_other_users(const std::vector<std::string> &fuse_options)
{
	for (const std::string &list : fuse_options) {
		std::string padded = "," + list + ",";
		if (padded.find(",allow_other,") != std::string::npos)
			return true;
	}
	return false;
}

void add_fuse_option(fuse_args *args, const char *option)
{
	fuse_opt_add_arg(args, "-o");
	fuse_opt_add_arg(args, option);
}

// Runs the query on the pool and waits for its answer.
control_answer answer_in_pool(mount_state &state, const std::string &predicate,
	bool with_attributes)
{
	std::promise<control_answer> promised;
	std::future<control_answer> answered = promised.get_future();
	bool queued = state.pool.submit([&promised, &state, &predicate, with_attributes] {
		promised.set_value(answer_query(state.volume, *state.reclaimer,
			state.bookmark_suffix, predicate, with_attributes));
	});
	if (!queued) {
		control_answer refused;
		refused.failure = "the mount is stopping";
		return refused;
	}
	return answered.get();
}

// Why a mount may have failed when the FUSE device is out of reach, or empty.
std::string fuse_device_advice()
{
	int fd = open(fuse_device, O_RDWR | O_CLOEXEC);
	if (fd >= 0) {
		close(fd);
		return "";
	}
	int failure = errno;
	std::string advice = std::string(": ") + fuse_device + " cannot be opened (" +
		std::strerror(failure) + ")";
	if (failure == ENOENT || failure == ENODEV)
		return advice + "; load the fuse kernel module (modprobe fuse)";
	// Debian has no fuse group: udev opens the device to every user.
	return advice + "; udev gives every user access to it (mode 0666): have root restore " +
		"that (chmod 0666 " + fuse_device + "), or mount as root";
}

// libfuse's own messages, where the mount's go.
void log_fuse_message(fuse_log_level level, const char *format, va_list arguments)
{
	char text[1024];
	std::vsnprintf(text, sizeof(text), format, arguments);
	std::string line(text);
	while (!line.empty() && line.back() == '\n')
		line.pop_back();
	say(level <= FUSE_LOG_ERR                   ? message_level::error
			: level == FUSE_LOG_WARNING ? message_level::warning
						    : message_level::notice,
		line);
}

// A mount without its service mounts all the same: the service may start later.
void warn_without_service(const std::string &address, int server_port)
{
	uint16_t port = server_port != 0 ? (uint16_t)server_port : volume_service_port;
	std::string reason = service_unanswered(address, port, service_check_ms);
	if (!reason.empty())
		say(message_level::warning, service_missing_warning(address, port, reason));
}

bool set_up(mount_state &state, const mount_command &command, std::string *error)
{
	std::string socket_path, runtime_dir;
	if (!canonical_mount_point(command.mount_point, &state.mount_point, error) ||
		!volume_apply_options(command.volume, error) ||
		!runtime_directory(true, &runtime_dir, error))
		return false;
	state.files_dir = mount_runtime_path(runtime_dir, state.mount_point, ".files");
	if (!volume_keep_files_under(state.files_dir, command.volume.debug, error) ||
		!control_socket_path(state.mount_point, true, &socket_path, error) ||
		control_refuse_live_mount(state.mount_point, error))
		return false;
	take_over_signals();
	if (!volume_mount(&state.volume, error))
		return false;
	state.volume_mounted = true;
	state.folders.reset(new search_folders(state.volume.id,
		[&state](int64 id) { return fuse_volume_holds_open(state.layer, id); }));
	state.reclaimer.reset(
		new folder_reclaimer(*state.folders, !command.no_reclaim, command.volume.debug));
	const bool shared = allows_other_users(command.fuse_options);
	state.layer = fuse_volume_new(state.volume.id, &state.pool, state.reclaimer.get(),
		command.bookmarks, shared);
	state.bookmark_suffix = bookmark_name_suffix(command.bookmarks);
	if (!state.control.open(socket_path, state.mount_point, error))
		return false;
	fuse_opt_add_arg(&state.args, program_name);
	add_fuse_option(&state.args, own_fuse_options);
	if (command.fuse_debug)
		fuse_opt_add_arg(&state.args, "-d");
	for (const std::string &option : command.fuse_options)
		add_fuse_option(&state.args, option.c_str());
	// The volume checks no permissions: shared with others, the kernel must.
	if (shared)
		add_fuse_option(&state.args, "default_permissions");
	state.session = fuse_session_new(&state.args, fuse_volume_operations(),
		sizeof(fuse_lowlevel_ops), state.layer);
	if (state.session == nullptr) {
		*error = "FUSE refused the mount options; see the -o options of sorvexfs(1) and "
			 "mount.fuse3(8)";
		return false;
	}
	if (fuse_session_mount(state.session, state.mount_point.c_str()) != 0) {
		*error = "cannot mount at " + state.mount_point + fuse_device_advice();
		return false;
	}
	state.session_mounted = true;
	// The channel is the mount's: it serves the device the mount got.
	if (!sorvexfs_mount_device(state.mount_point, &state.device)) {
		*error = "the mount at " + state.mount_point +
			" is missing from the kernel's "
			"mount table; mount again";
		return false;
	}
	// Once the mount stands, so the warning comes only for a mount that works.
	warn_without_service(state.volume.server, command.volume.server_port);
	const bool background = !command.foreground && !command.fuse_debug;
	if (fuse_daemonize(background ? 0 : 1) != 0) {
		*error = "cannot go to the background; stay in the foreground with -f";
		return false;
	}
	// Standard error is /dev/null now: what the mount says goes to the system log.
	if (background) {
		messages_to_system_log();
		fuse_set_log_func(log_fuse_message);
	}
	return true;
}

void stop_side_threads(mount_state &state)
{
	std::call_once(state.side_threads_stopped, [&state] {
		// Every search waiting on a server fails now, so the lookups that wait
		// for one are answered and let go of their folder, which a kernel
		// invalidation in the notifier may be waiting for.
		socket_abort_all();
		state.reclaimer->stop();
		state.control.stop();
		state.pool.stop();
		fuse_volume_stop_notifier(state.layer);
	});
}

void wait_for_stop(mount_state &state)
{
	sigset_t set = stop_signal_set();
	int signal = 0;
	while (sigwait(&set, &signal) != 0) {
	}
	if (state.loop_done)
		return;
	stop_side_threads(state);
	fuse_session_exit(state.session);
	while (!state.loop_done) {
		pthread_kill(state.loop_thread, wake_signal);
		std::this_thread::sleep_for(wake_interval);
	}
}

void serve(mount_state &state, unsigned search_threads)
{
	fuse_volume_start_notifier(state.layer, state.session);
	state.reclaimer->start();
	state.pool.start(search_threads);
	state.control.start(
		state.device,
		[&state](const std::string &predicate, bool attributes) {
			control_answer answer = answer_in_pool(state, predicate, attributes);
			// The asker goes on through the kernel: its caches must already
			// show the new folder (the root's link count among them).
			fuse_volume_wait_for_notices(state.layer);
			return answer;
		},
		[&state](int64_t folder) {
			control_answer answer;
			int32 status = fuse_volume_refresh(state.layer, folder, &answer.failure);
			answer.ok = status == B_OK;
			// As for a query: the asker's next look through the kernel sees the change.
			fuse_volume_wait_for_notices(state.layer);
			return answer;
		},
		[&state] { return fuse_volume_kernel_protocol(state.layer); });
	state.loop_thread = pthread_self();
	state.signal_waiter = std::thread(wait_for_stop, std::ref(state));
	// One thread answers the kernel: every operation is served from memory and
	// none waits on the network (searches run on the query pool), so nothing
	// queues behind a slow one, while a single thread stays on its CPU and is the
	// one woken for each request. getfattr -d, a round trip per value, runs more
	// than twice as fast as with a pool that wakes its threads in turn.
	fuse_session_loop(state.session);
	state.loop_done = true;
	pthread_kill(state.signal_waiter.native_handle(), SIGTERM);
	stop_side_threads(state);
	state.signal_waiter.join();
}

// libfuse unmounts by path unless the session's device descriptor polls as
// severed. After a lazy unmount another mount may stand at the path, which is
// not ours to take away: the descriptor is swapped for the write end of a pipe
// without a reader, which polls so, and libfuse then only closes it.
void unmount_session(mount_state &state)
{
	if (!state.device.empty() && another_mount_on_top(state.mount_point, state.device)) {
		int ends[2];
		if (pipe2(ends, O_CLOEXEC) != 0)
			return;  // better a mount left to the kernel than another's taken away
		close(ends[0]);
		dup2(ends[1], fuse_session_fd(state.session));
		close(ends[1]);
	}
	fuse_session_unmount(state.session);
}

// Reverse order of set_up; the volume goes last, once nothing holds it.
bool tear_down(mount_state &state, std::string *error)
{
	if (state.session_mounted)
		unmount_session(state);
	if (state.session != nullptr)
		fuse_session_destroy(state.session);
	fuse_opt_free_args(&state.args);
	state.control.stop();
	state.pool.stop();
	if (state.reclaimer)
		state.reclaimer->stop();  // it asks the layer what is held
	if (state.layer != nullptr)
		fuse_volume_delete(state.layer);
	bool unmounted = !state.volume_mounted || volume_unmount(state.volume, error);
	if (!state.files_dir.empty())
		volume_remove_files_under(state.files_dir);
	return unmounted;
}

}  // namespace

// glibc gives each thread that allocates an arena of its own, and a search's
// page (8 MiB and its hits) left in one arena is not reused by the search on
// the next thread: RSS grew from 26 to 303 MB over six pages of 200,000 hits.
// One arena gives it back for the next page; each thread's small-block cache
// still takes most allocations without the arena's lock.
const int malloc_arenas = 1;

int run_mount(const mount_command &command)
{
	mallopt(M_ARENA_MAX, malloc_arenas);
	mount_state state;
	std::string error;
	bool ready = set_up(state, command, &error);
	if (ready)
		serve(state, command.search_threads);
	else
		report_failure(error);
	std::string teardown_error;
	if (!tear_down(state, &teardown_error))
		return report_failure(teardown_error);
	return ready ? 0 : 1;
}
