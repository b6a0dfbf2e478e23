// Leads of the add-on's debug lines that the host reads back to tell what a
// search did, or how the settings were taken. The add-on writes them and the
// emulated host matches them from these same names, so the two can never drift
// apart; the front ends learn the outcome from the host, typed.
#pragma once

// "REQ: %d": the status code of the server's answer, logged before it is checked.
#define DEBUG_LINE_ANSWER "REQ: "
// "sorvex_request: http_get: error 0x%08lx": the status of the whole exchange.
#define DEBUG_LINE_FETCH_ERROR "sorvex_request: http_get: error 0x"
// "sorvex_request: hits dropped: %d": hits of the page that got no bookmark.
#define DEBUG_LINE_HITS_DROPPED "sorvex_request: hits dropped: "
// "sorvexfs: settings: %s = %...": a setting's value as the volume took it.
#define DEBUG_LINE_SETTING "sorvexfs: settings: "
