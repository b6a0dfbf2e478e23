// Kernel services the volume calls: the node calls and change notifications of
// the file-system layer, benaphores, atomics, sleep, time, debug output, the
// kernel heap, the module loader, descriptor calls and driver settings. The
// host emulation in emul/ implements every declaration here; the add-on reaches
// the outside world through nothing else. Names that would clash with the build
// machine's C library (read, time, dprintf, malloc ...) carry a k prefix.
#pragma once

#include "host/status.h"
#include "host/types.h"

// --- kernel heap -----------------------------------------------------------
void *kmalloc(size_t size);
void *kcalloc(size_t count, size_t size);
void *krealloc(void *block, size_t size);
void kfree(void *block);

// --- semaphores and benaphores ----------------------------------------------
typedef int32 sem_id;

sem_id create_sem(int32 count, const char *name);
int32 delete_sem(sem_id sem);
int32 acquire_sem(sem_id sem);
int32 release_sem(sem_id sem);

int32 atomic_add(int32 *value, int32 delta);  // returns the value before
int32 atomic_or(int32 *value, int32 bits);  // returns the value before
int32 atomic_get(int32 *value);

// A benaphore: the count lets the first taker pass without touching the
// semaphore; only contention goes to the kernel. Not recursive.
struct lock {
	sem_id s;
	int32 c;
};

int32 new_lock(struct lock *l, const char *name);
int32 free_lock(struct lock *l);

// Taken and released over atomic_add; the semaphore is used only when the
// lock is contended. A failure to take it leaves the count as it was.
int32 acquire_lock(struct lock *l);
void release_lock(struct lock *l);

// --- sleep, time, debug output ------------------------------------------------
void snooze(int64 microseconds);
int32 ktime(int32 *out);  // seconds since the epoch, as time(NULL)
void kdprintf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// --- node calls of the file-system layer ----------------------------------------
int32 new_vnode(int32 volume_id, int64 node_id, void *node);
int32 get_vnode(int32 volume_id, int64 node_id, void **node);
int32 put_vnode(int32 volume_id, int64 node_id);
int32 remove_vnode(int32 volume_id, int64 node_id);

enum : int32 {
	B_ENTRY_CREATED = 1,
	B_ENTRY_REMOVED = 2,
	B_STAT_CHANGED = 4,
	B_ATTR_CHANGED = 5,
};

int32 notify_listener(int32 code, int32 volume_id, int64 a, int64 b, int64 c, const char *name);

// --- module loader and the socket module -------------------------------------------
struct module_info {
	const char *name;
	uint32 flags;
	int32 (*std_ops)(int32 op, ...);
};

// The two socket calls the volume makes; every other socket use goes through
// the descriptor calls below.
struct bone_socket_module_info {
	struct module_info info;
	int32 (*socket)(int32 family, int32 type, int32 protocol);
	int32 (*connect)(int32 fd, const void *address, int32 address_length);
};

#define BONE_SOCKET_MODULE_NAME "network/bone_socket"

int32 get_module(const char *name, struct module_info **info);
int32 put_module(const char *name);

// --- descriptor calls and the thread's errno -------------------------------------
int32 kopen(const char *path, int32 open_mode, int32 permissions);
int32 kread(int32 fd, void *buffer, size_t count);
int32 kwrite(int32 fd, const void *buffer, size_t count);
int32 kclose(int32 fd);
int32 *_errnop(void);

// --- driver settings ----------------------------------------------------------
void *load_driver_settings(const char *name);
int32 unload_driver_settings(void *handle);
const char *get_driver_parameter(void *handle, const char *key, const char *unknown_value,
	const char *no_arg_value);
bool get_driver_boolean_parameter(void *handle, const char *key, bool unknown_value,
	bool no_arg_value);
