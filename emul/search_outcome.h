// What one search did, as the emulated host saw it on the thread that ran it:
// gathered from what the volume tells the host meanwhile (the notice of the
// folder it made, its debug lines) and from the socket module's record of the
// exchange. The front ends learn a search's outcome here and nowhere else; the
// debug lines stay what they are, text for --debug. Any number of searches may
// run at once, each on its own thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "emul/modules.h"
#include "emul/notify.h"

// Why a search failed, as far as the host can tell.
enum class search_failure {
	none,  // it did not fail
	stopping,  // the host was stopping (socket_abort_all)
	deadline,  // no complete answer within the exchange's limit
	unreachable,  // the connect to the service failed
	server_refused,  // the server answered with a status other than 2xx
	no_http_answer,  // the reply was no HTTP answer
	page_unrecognised,  // a 2xx answer whose page the volume did not recognise
	status,  // only the status tells
};

struct search_outcome {
	int32_t status = 0;  // B_OK, or the status the search failed with
	search_failure failure = search_failure::none;
	int64_t folder_made = 0;  // the folder the search made in the root; 0: none
	std::string folder_made_name;  // its name there, as the volume told it
	long server_answer = 0;  // the status code the server answered; 0: none came
	bool fetch_failed = false;  // the HTTP exchange as a whole failed
	long hits_dropped = 0;  // hits of the page that got no bookmark for want of room
	socket_exchange exchange;  // its peer, limit and timings
	// A refresh's notices of the entries it made and the attributes it changed.
	std::vector<notification> refresh_notices;
};

// Starts gathering the outcome of the search this thread runs on the volume.
void search_outcome_start(int32_t volume_id);
// The same for a refresh of a search folder in place, which also gathers its
// refresh_notices.
void search_outcome_start_refresh(int32_t volume_id);
// The outcome since search_outcome_start, for a search that ended with status;
// ends the gathering.
search_outcome search_outcome_take(int32_t status);

// The cause of a failure with that status, from what the outcome saw.
search_failure search_failure_of(int32_t status, const search_outcome &outcome);
