// The volume's four settings, read from the driver-settings file "sorvexfs"
// once per mount and only read afterwards, without locks.
#pragma once

#include "host/types.h"

#define SORVEX_SERVER_SIZE 20

extern char sorvex_server[SORVEX_SERVER_SIZE];
extern uint32 max_vnodes;
extern uint32 max_results;
extern bool sync_unlink_queries;

int32 load_settings(void);
