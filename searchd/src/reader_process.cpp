// The worker process: spawned with its input in a memory file, limits set by
// the worker itself before it reads, one record back over a pipe, and the
// caller's deadline. The record is a tag byte ('D' a document, 'E' a
// reason) and then its fields, each a decimal length, ':' and the bytes.
#include "reader_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace searchd {

namespace {

// The sanitizers reserve terabytes of address space up front, so an
// address-space limit would stop every worker of such a build at its start;
// the time limits still hold there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const bool LIMIT_ADDRESS_SPACE = false;
#else
const bool LIMIT_ADDRESS_SPACE = true;
#endif

const char TAG_DOCUMENT = 'D';
const char TAG_REASON = 'E';
const char READER_PDF[] = "pdf";
const size_t PIPE_CHUNK = 64 << 10;
// More than any document the worker may send: its text is bounded by its reader.
const size_t RECORD_MAX = size_t(256) << 20;

struct descriptor {
	int fd = -1;
	~descriptor()
	{
		if (fd >= 0)
			close(fd);
	}
};

void append_field(std::string &record, const std::string &field)
{
	record += std::to_string(field.size());
	record += ':';
	record += field;
}

bool take_field(const std::string &record, size_t &at, std::string &field)
{
	size_t colon = record.find(':', at);
	if (colon == std::string::npos || colon == at || colon - at > 12 ||
		record.find_first_not_of("0123456789", at) != colon)
		return false;
	size_t length = std::stoull(record.substr(at, colon - at));
	if (length > record.size() - colon - 1)
		return false;
	field = record.substr(colon + 1, length);
	at = colon + 1 + length;
	return true;
}

bool write_all(int fd, std::string_view bytes)
{
	while (!bytes.empty()) {
		ssize_t wrote = write(fd, bytes.data(), bytes.size());
		if (wrote < 0 && errno == EINTR)
			continue;
		if (wrote <= 0)
			return false;
		bytes.remove_prefix(static_cast<size_t>(wrote));
	}
	return true;
}

// Reads `fd` to its end, or until the deadline (false) or `max` bytes.
bool read_until(int fd, std::chrono::steady_clock::time_point deadline, size_t max,
	std::string &out)
{
	char chunk[PIPE_CHUNK];
	while (out.size() <= max) {
		auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
			deadline - std::chrono::steady_clock::now());
		if (left.count() <= 0)
			return false;
		pollfd ready{fd, POLLIN, 0};
		int polled = poll(&ready, 1, static_cast<int>(left.count()));
		if (polled < 0 && errno == EINTR)
			continue;
		if (polled < 0)
			return true;
		if (polled == 0)
			return false;
		ssize_t got = read(fd, chunk, sizeof chunk);
		if (got < 0 && errno == EINTR)
			continue;
		if (got <= 0)
			return true;
		out.append(chunk, static_cast<size_t>(got));
	}
	return true;
}

std::string reason_record(const std::string &reason)
{
	std::string record(1, TAG_REASON);
	append_field(record, reason);
	return record;
}

document_text document_of(const std::string &record)
{
	size_t at = 1;
	document_text doc;
	std::string reason;
	if (!record.empty() && record[0] == TAG_REASON && take_field(record, at, reason))
		throw unreadable_document(reason);
	if (record.empty() || record[0] != TAG_DOCUMENT || !take_field(record, at, doc.title) ||
		!take_field(record, at, doc.author) || !take_field(record, at, doc.text) ||
		!take_field(record, at, doc.cut))
		throw unreadable_document("its reader failed");
	return doc;
}

// A memory file holding `bytes`, positioned at its start.
int memory_file_of(std::string_view bytes)
{
	int fd = memfd_create("searchd-document", MFD_CLOEXEC);
	if (fd < 0)
		return -1;
	if (!write_all(fd, bytes) || lseek(fd, 0, SEEK_SET) != 0) {
		close(fd);
		return -1;
	}
	return fd;
}

pid_t spawn_worker(const reading_limits &limits, int input, int output)
{
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
	posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
	posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
	std::string seconds = std::to_string(limits.seconds);
	std::string memory = std::to_string(limits.memory_bytes);
	char *argv[] = {const_cast<char *>(limits.worker_program.c_str()),
		const_cast<char *>(WORKER_COMMAND), const_cast<char *>(READER_PDF), seconds.data(),
		memory.data(), nullptr};
	pid_t pid = -1;
	int failed =
		posix_spawn(&pid, limits.worker_program.c_str(), &actions, nullptr, argv, environ);
	posix_spawn_file_actions_destroy(&actions);
	if (failed != 0) {
		errno = failed;
		return -1;
	}
	return pid;
}

int wait_for(pid_t pid)
{
	int status = 0;
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
	}
	return status;
}

void set_own_limits(unsigned long seconds, unsigned long long memory)
{
	rlimit cpu{seconds, seconds + 1};
	setrlimit(RLIMIT_CPU, &cpu);
	rlimit no_core{0, 0};
	setrlimit(RLIMIT_CORE, &no_core);
	if (LIMIT_ADDRESS_SPACE) {
		rlimit space{memory, memory};
		setrlimit(RLIMIT_AS, &space);
	}
}

}  // namespace

document_text read_pdf_in_worker(std::string_view bytes, const reading_limits &limits)
{
	auto no_worker = [](int error) {
		return unreadable_document(std::string("no worker: ") + std::strerror(error));
	};
	descriptor input{memory_file_of(bytes)};
	if (input.fd < 0)
		throw no_worker(errno);
	int ends[2];
	if (pipe2(ends, O_CLOEXEC) != 0)
		throw no_worker(errno);
	descriptor from_worker{ends[0]}, to_parent{ends[1]};
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits.seconds);
	pid_t pid = spawn_worker(limits, input.fd, to_parent.fd);
	if (pid < 0)
		throw no_worker(errno);
	close(to_parent.fd);
	to_parent.fd = -1;
	std::string record;
	bool in_time = read_until(from_worker.fd, deadline, RECORD_MAX, record);
	if (!in_time || record.size() > RECORD_MAX)
		kill(pid, SIGKILL);
	int status = wait_for(pid);
	if (!in_time || (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU))
		throw unreadable_document(
			"took longer than " + std::to_string(limits.seconds) + " s");
	if (WIFSIGNALED(status))
		throw unreadable_document(
			std::string("its reader crashed (") + sigdescr_np(WTERMSIG(status)) + ")");
	return document_of(record);
}

int run_reader_worker(int argc, char **argv)
{
	if (argc != 5 || std::strcmp(argv[2], READER_PDF) != 0)
		return 2;
	set_own_limits(std::stoul(argv[3]), std::stoull(argv[4]));
	std::string record;
	try {
		std::string bytes;
		if (!read_until(STDIN_FILENO, std::chrono::steady_clock::time_point::max(),
			    RECORD_MAX, bytes))
			return 1;
		document_text doc = pdf_document_text(bytes);
		record = TAG_DOCUMENT;
		append_field(record, doc.title);
		append_field(record, doc.author);
		append_field(record, doc.text);
		append_field(record, doc.cut);
	} catch (const unreadable_document &failure) {
		record = reason_record(failure.what());
	} catch (const std::bad_alloc &) {
		record = reason_record(
			"needs more than " + std::to_string(std::stoull(argv[4]) >> 20) + " MiB");
	}
	return write_all(STDOUT_FILENO, record) ? 0 : 1;
}

}  // namespace searchd
