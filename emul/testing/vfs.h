// Control of the emulated kernel's node calls for tests: the nth get_vnode (or
// new_vnode) from now fails with B_ERROR; 0 turns it off.
#pragma once

#include <cstdint>

void vfs_fail_nth_get_vnode(uint64_t n);
void vfs_fail_nth_new_vnode(uint64_t n);
