// Module loader of the emulated kernel: modules are found by name in a fixed
// table and counted while held; a module given back more often than it was
// taken is refused, as the host refuses it.
#include "emul/modules.h"

#include <atomic>
#include <cstring>

#include "emul/socket_module.h"
#include "host/kernel.h"

static std::atomic<int32_t> held{0};

int32 get_module(const char *name, struct module_info **info)
{
	if (name == nullptr || info == nullptr)
		return B_BAD_VALUE;
	if (std::strcmp(name, BONE_SOCKET_MODULE_NAME) != 0)
		return B_ENTRY_NOT_FOUND;
	*info = &emul_socket_module.info;
	held++;
	return B_OK;
}

int32 put_module(const char *name)
{
	if (name == nullptr || std::strcmp(name, BONE_SOCKET_MODULE_NAME) != 0)
		return B_ENTRY_NOT_FOUND;
	int32_t count = held.load();
	do {
		if (count <= 0)
			return B_BAD_VALUE;
	} while (!held.compare_exchange_weak(count, count - 1));
	return B_OK;
}

int32_t modules_held()
{
	return held;
}
