// The statuses the volume's operations give: B_OK and the negative codes of its
// conventions. A test that holds every call to this set catches a stray value
// (a raw errno, a positive count, an uninitialised status).
#pragma once

#include "host/types.h"

bool is_volume_status(int32 status);
