// The set, in the order the volume's conventions list it.
#include "helpers/volume_statuses.h"

#include "host/status.h"

namespace {

const int32 volume_statuses[] = {B_OK, B_ERROR, B_NO_MEMORY, B_PERMISSION_DENIED, B_BAD_VALUE,
	B_FILE_EXISTS, B_ENTRY_NOT_FOUND, B_NAME_TOO_LONG, B_NOT_A_DIRECTORY, B_DIRECTORY_NOT_EMPTY,
	B_READ_ONLY_DEVICE, B_HOST_ENOSYS, B_HOST_EFPOS, B_HOST_ENOBUFS, B_HOST_EALREADY};

}  // namespace

bool is_volume_status(int32 status)
{
	for (int32 known : volume_statuses)
		if (status == known)
			return true;
	return false;
}
