// The volume's settings: defaults that stand until the driver-settings file
// "sorvexfs" is read at mount. Values are bounded, never refused.
#include "fs/settings.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/debug_lines.h"
#include "host/kernel.h"

#define MAX_NODES_LOWER 10
#define MAX_NODES_UPPER 1000000
#define MAX_RESULTS_LOWER 5
#define MAX_RESULTS_UPPER 1000
#define REUSE_SECONDS_DEFAULT 300
#define REUSE_SECONDS_UPPER 31536000  // a year

// The local search service listens on the loopback address.
#define DEFAULT_SERVER "127.0.0.1"

char sorvex_server[SORVEX_SERVER_SIZE] = DEFAULT_SERVER;
uint32 max_vnodes = 5000;
uint32 max_results = 50;
bool sync_unlink_queries = false;
bool take_excerpts = false;
uint32 reuse_seconds = REUSE_SECONDS_DEFAULT;

#define HOST_ULONG_MAX 0xFFFFFFFFul

// The host's unsigned string-to-long conversion, whose long has 32 bits: a
// magnitude beyond them saturates, and a minus sign wraps within 32 bits. The
// build machine's wider long would let "-4294967295" read as a huge value.
static uint32 host_strtoul(const char *text)
{
	while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
		text++;
	bool negative = *text == '-';
	if (*text == '-' || *text == '+')
		text++;
	if (*text < '0' || *text > '9')
		return 0;
	unsigned long long magnitude = strtoull(text, NULL, 10);
	if (magnitude > HOST_ULONG_MAX)
		return (uint32)HOST_ULONG_MAX;
	return negative ? (uint32)(0 - magnitude) : (uint32)magnitude;
}

static uint32 bounded_number(const char *text, uint32 lower, uint32 upper)
{
	uint32 value = host_strtoul(text);
	if (value > upper)
		value = upper;
	if (value < lower)
		value = lower;
	return value;
}

// The settings added later are logged only when the file names them, so a file
// without them reads and logs as it always did.
static void load_later_settings(void *handle)
{
	take_excerpts = get_driver_boolean_parameter(handle, "excerpts", false, true);
	if (get_driver_parameter(handle, "excerpts", NULL, "") != NULL)
		kdprintf(DEBUG_LINE_SETTING "excerpts = %c\n", take_excerpts ? 't' : 'f');
	const char *reuse = get_driver_parameter(handle, "reuse", NULL, "");
	reuse_seconds = REUSE_SECONDS_DEFAULT;
	if (reuse == NULL)
		return;
	if (reuse[0] != '\0')
		reuse_seconds = bounded_number(reuse, 0, REUSE_SECONDS_UPPER);
	kdprintf(DEBUG_LINE_SETTING "reuse = %lu\n", (unsigned long)reuse_seconds);
}

int32 load_settings(void)
{
	void *handle = load_driver_settings("sorvexfs");
	if (handle == NULL)
		return B_ENTRY_NOT_FOUND;
	kdprintf("sorvexfs: loaded settings\n");

	// A longer value is cut to the first 19 characters.
	snprintf(sorvex_server, SORVEX_SERVER_SIZE, "%s",
		get_driver_parameter(handle, "server", DEFAULT_SERVER, DEFAULT_SERVER));
	max_vnodes = bounded_number(get_driver_parameter(handle, "max_nodes", "5000", "5000"),
		MAX_NODES_LOWER, MAX_NODES_UPPER);
	max_results = bounded_number(get_driver_parameter(handle, "max_results", "50", "50"),
		MAX_RESULTS_LOWER, MAX_RESULTS_UPPER);
	sync_unlink_queries = get_driver_boolean_parameter(handle, "sync_unlink", false, true);

	kdprintf(DEBUG_LINE_SETTING "server = %s\n", sorvex_server);
	kdprintf(DEBUG_LINE_SETTING "max_nodes = %lu\n", (unsigned long)max_vnodes);
	kdprintf(DEBUG_LINE_SETTING "max_results = %lu\n", (unsigned long)max_results);
	kdprintf(DEBUG_LINE_SETTING "sync_unlink = %c\n", sync_unlink_queries ? 't' : 'f');
	load_later_settings(handle);
	unload_driver_settings(handle);
	return B_OK;
}
