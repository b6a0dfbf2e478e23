// Reading a volume the way its users do, for tests: whole attribute values,
// attribute listings and file contents through the emulated host, and a node
// held for calls straight into the operation table.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "emul/vfs.h"
#include "helpers/byte_records.h"

// The whole value of an attribute, read after stating its size; empty (and a
// test failure) when it cannot be read.
bytes read_whole_attr(int32 vid, int64 id, const char *name, uint32 type);
// The entries of a node's attribute directory, in order.
std::vector<vfs_entry> list_attrs(int32 vid, int64 id);
// A file's contents from position 0, up to limit bytes.
std::string read_file(int32 vid, int64 id, size_t limit = 4096);

// A reference on a node for calls into the operation table; let go on leaving.
class held_node {
public:
	held_node(int32 vid, int64 id);
	~held_node();
	held_node(const held_node &) = delete;
	held_node &operator=(const held_node &) = delete;
	void *node = nullptr;
	void *volume = nullptr;

private:
	int32 vid;
	int64 id;
};
