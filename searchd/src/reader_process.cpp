// The worker process: spawned as a helper (helper_process.h) with its input
// in a memory file, limits set by the worker itself before it reads, one
// record back over its standard output, and the caller's deadline. The
// record is a tag byte ('D' a document, 'E' a reason) and then its fields,
// each a decimal length, ':' and the bytes.
#include "reader_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "helper_process.h"

namespace searchd {

namespace {

const char TAG_DOCUMENT = 'D';
const char TAG_REASON = 'E';
const char READER_PDF[] = "pdf";
// More than any document the worker may send: its text is bounded by its reader.
const size_t RECORD_MAX = size_t(256) << 20;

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

}  // namespace

document_text read_pdf_in_worker(std::string_view bytes, const reading_limits &limits)
{
	auto no_worker = [](int error) {
		return unreadable_document(std::string("no worker: ") + std::strerror(error));
	};
	helper_job job;
	job.input = memory_file_of(bytes);
	if (job.input < 0)
		throw no_worker(errno);
	job.program = limits.worker_program;
	job.args = {limits.worker_program, WORKER_COMMAND, READER_PDF,
		std::to_string(limits.seconds), std::to_string(limits.memory_bytes)};
	job.quiet = true;
	job.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits.seconds);
	job.output_max = RECORD_MAX;
	helper_outcome outcome = run_helper(job);
	close(job.input);
	if (outcome.spawn_error != 0)
		throw no_worker(outcome.spawn_error);
	int status = outcome.status;
	if (!outcome.in_time || (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU))
		throw unreadable_document(
			"took longer than " + std::to_string(limits.seconds) + " s");
	if (WIFSIGNALED(status))
		throw unreadable_document(
			std::string("its reader crashed (") + sigdescr_np(WTERMSIG(status)) + ")");
	return document_of(outcome.output);
}

int run_reader_worker(int argc, char **argv)
{
	if (argc != 5 || std::strcmp(argv[2], READER_PDF) != 0)
		return 2;
	limit_this_process(std::stoul(argv[3]), std::stoull(argv[4]));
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
