// What the volume's host statuses mean to a Linux user in words: a status's
// errno text, the errno of a refused write, and the words that tell why a
// search failed. Pure functions over what the caller hands in. The errno of
// each status is emul/host_errno's.
#pragma once

#include <string>

#include "emul/search_outcome.h"
#include "host/types.h"

// The errno's text, words only: "No such file or directory" (the status code
// itself is in the volume's debug lines).
std::string host_status_text(int32 status);
// A refused write: the volume answers ENOSYS to every write it does not serve,
// which the caller turns into the errno its users expect (EROFS, ENOTSUP).
int errno_from_refused_write(int32 status, int refusal);
// One line without the "search failed: " lead, such as "server answered 302",
// from the outcome of a failed search.
std::string search_failure_reason(const search_outcome &outcome);
// The errno a failed search gives a path through the mount, by its cause: the
// server's answer or its page EIO, the connect's own errno (ECONNREFUSED,
// EHOSTUNREACH), the deadline ETIMEDOUT, a stopping mount ESHUTDOWN, a full
// volume ENOSPC; ENOMEM only when memory ran out, not for the volume's
// B_NO_MEMORY of a failed exchange.
int search_failure_errno(const search_outcome &outcome);
// Why a search shows fewer hits than its page had.
std::string dropped_hits_text(long dropped);
