// The volume's settings, read from the driver-settings file "sorvexfs" once per
// mount and only read afterwards, without locks: the four it always had, and
// two more (excerpts, reuse) that keep their defaults unless the file names
// them.
#pragma once

#include "host/types.h"

#define SORVEX_SERVER_SIZE 20

extern char sorvex_server[SORVEX_SERVER_SIZE];
extern uint32 max_vnodes;
extern uint32 max_results;
extern bool sync_unlink_queries;
extern bool take_excerpts;  // hits carry their excerpts
extern uint32 reuse_seconds;  // how long a search folder answers its words again

int32 load_settings(void);
