// A table from the emulated kernel's ids (semaphore ids, vnode ids) to values,
// for the tables a search changes once per bookmark. The host hands ids out in
// turn or from a small pool, so an id's low bits choose its slot: neighbouring
// ids sit in neighbouring slots, an insertion or removal touches a cache line
// or two and allocates nothing until the table grows. Open addressing with
// linear probing, kept at most half full; a removal moves the entries after the
// freed slot back instead of leaving a mark, so lookups never slow down with
// age. Not thread-safe: the owner's lock guards every call. A value's address
// holds only until the next insertion or removal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

template <typename Id, typename Value>
class id_table {
public:
	Value *find(Id id)
	{
		for (size_t at = home(id); slots_[at].used; at = next(at))
			if (slots_[at].id == id)
				return &slots_[at].value;
		return nullptr;
	}

	// The id must not be in the table.
	Value *insert(Id id, const Value &value)
	{
		if ((count_ + 1) * 2 > slots_.size())
			grow();
		count_++;
		return place(id, value);
	}

	// Removes the entry of id, if there is one.
	void remove(Id id)
	{
		size_t at = home(id);
		while (slots_[at].used && slots_[at].id != id)
			at = next(at);
		if (!slots_[at].used)
			return;
		count_--;
		// An entry further on moves into the freed slot unless its own slot
		// lies after the freed one, up to where the entry is.
		for (size_t later = next(at); slots_[later].used; later = next(later)) {
			size_t own = home(slots_[later].id);
			if (((later - own) & mask()) >= ((later - at) & mask())) {
				slots_[at] = slots_[later];
				at = later;
			}
		}
		slots_[at] = slot{};
	}

	size_t size() const { return count_; }

	// Drops every entry and gives the memory back.
	void clear()
	{
		std::vector<slot>(first_capacity).swap(slots_);
		count_ = 0;
	}

private:
	struct slot {
		Id id{};
		bool used = false;
		Value value{};
	};

	static const size_t first_capacity = 1024;  // a power of two

	size_t mask() const { return slots_.size() - 1; }
	size_t home(Id id) const { return (size_t)(uint64_t)id & mask(); }
	size_t next(size_t at) const { return (at + 1) & mask(); }

	Value *place(Id id, const Value &value)
	{
		size_t at = home(id);
		while (slots_[at].used)
			at = next(at);
		slots_[at] = slot{id, true, value};
		return &slots_[at].value;
	}

	void grow()
	{
		std::vector<slot> old(slots_.size() * 2);
		old.swap(slots_);
		for (const slot &s : old)
			if (s.used)
				place(s.id, s.value);
	}

	std::vector<slot> slots_ = std::vector<slot>(first_capacity);
	size_t count_ = 0;
};
