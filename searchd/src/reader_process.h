// Readers that cannot be bounded in process run in a worker process of
// their own, one per file: this program again, as a helper process
// (helper_process.h), given the file's bytes on its
// standard input, held to CPU time and address space by its own rlimits
// and to a deadline by the caller, and sending the document back on its
// standard output. A worker that crashes, loops or grows costs that file,
// reported as skipped, never the run. Today that is the PDF reader
// (poppler); every other reader is bounded in process.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "document_text.h"

namespace searchd {

struct reading_limits {
	unsigned seconds = 30;  // CPU time, and time from start to finish
	size_t memory_bytes = size_t(1) << 30;  // address space of the worker
	// The program started as the worker: one whose main() hands
	// WORKER_COMMAND to run_reader_worker.
	std::string worker_program = "/proc/self/exe";
};

// The first argument that makes the program a worker, never typed by a person.
const char WORKER_COMMAND[] = "--reader-worker";

// The PDF document in `bytes`, read in a worker held to `limits`; throws
// unreadable_document with what the reader said or why the worker failed
// ("took longer than 30 s").
document_text read_pdf_in_worker(std::string_view bytes, const reading_limits &limits);

// The worker's main: argv is WORKER_COMMAND READER SECONDS MEMORY_BYTES.
// Returns the exit status.
int run_reader_worker(int argc, char **argv);

}  // namespace searchd
