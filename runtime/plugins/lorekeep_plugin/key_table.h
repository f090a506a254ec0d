#pragma once
// KeyTable: open addressing from 64-bit keys to a pair of words (a run [first, first + count) of a
// payload array, or an id and flags). A free slot holds EMPTY_SLOT in `first`; tables are sized
// to a power of two at most half full, so a probe ends at a free slot.
//
// KeyList: keys in the order they were first added, with a table over them, so that a lookup or
// an addition costs the same however long the list grows.

#include "plugin_array.h"

#include <algorithm>
#include <cstdint>

namespace lorekeep {

constexpr uint32_t EMPTY_SLOT = 0xffffffffu;

struct KeyTable
{
	plugins::PluginArray<uint64_t> keys;
	plugins::PluginArray<uint32_t> first; // a free slot holds EMPTY_SLOT
	plugins::PluginArray<uint32_t> count;
	uint32_t mask = 0;
	explicit KeyTable(plugins::PluginAllocator *allocator)
		: keys(allocator), first(allocator), count(allocator)
	{}
};

inline uint32_t slot_of(uint64_t key, uint32_t mask)
{
	return static_cast<uint32_t>((key * 0x9e3779b97f4a7c15ull) >> 32) & mask;
}

// Empties the table, sized for `entries` keys; false (and no table) when memory ran out.
inline bool table_reset(KeyTable &table, uint32_t entries)
{
	uint32_t size = 8;
	while (size < entries * 2)
		size *= 2;
	if (!table.keys.resize(size) || !table.first.resize(size) || !table.count.resize(size)) {
		table.mask = 0;
		return false;
	}
	std::fill(table.first.begin(), table.first.end(), EMPTY_SLOT);
	table.mask = size - 1;
	return true;
}

// The slot of `key`, or EMPTY_SLOT.
inline uint32_t table_find(const KeyTable &table, uint64_t key)
{
	if (table.mask == 0)
		return EMPTY_SLOT;
	uint32_t slot = slot_of(key, table.mask);
	while (table.first[slot] != EMPTY_SLOT) {
		if (table.keys[slot] == key)
			return slot;
		slot = (slot + 1) & table.mask;
	}
	return EMPTY_SLOT;
}

// The slot for `key`: its own, or the free one where it goes.
inline uint32_t table_slot(KeyTable &table, uint64_t key)
{
	uint32_t slot = slot_of(key, table.mask);
	while (table.first[slot] != EMPTY_SLOT && table.keys[slot] != key)
		slot = (slot + 1) & table.mask;
	table.keys[slot] = key;
	return slot;
}

inline void table_release(KeyTable &table)
{
	table.keys.release();
	table.first.release();
	table.count.release();
	table.mask = 0;
}

struct KeyList
{
	plugins::PluginArray<uint32_t> keys; // in the order they were added
	KeyTable index; // key -> its position in `keys`
	explicit KeyList(plugins::PluginAllocator *allocator) : keys(allocator), index(allocator) {}
	uint32_t size() const { return keys.size(); }
};

// Key hashes that come from scripts can follow any pattern; the list's table is filed under the
// MurmurHash3 finalizer of each key (a one-to-one mix), so that no pattern piles keys into one run
// of slots.
inline uint64_t spread(uint32_t key)
{
	uint64_t k = key;
	k ^= k >> 33;
	k *= 0xff51afd7ed558ccdull;
	k ^= k >> 33;
	k *= 0xc4ceb9fe1a85ec53ull;
	k ^= k >> 33;
	return k;
}

inline bool key_list_contains(const KeyList &list, uint32_t key)
{
	return table_find(list.index, spread(key)) != EMPTY_SLOT;
}

// Adds the key unless it is there. The table is rebuilt at twice the size when it gets half full.
// Without memory the key may go unrecorded: a later lookup then misses it, nothing worse.
inline void key_list_add(KeyList &list, uint32_t key)
{
	if (key_list_contains(list, key) || !list.keys.push_back(key))
		return;
	uint32_t n = list.keys.size();
	if (n * 2 > list.index.mask) {
		if (!table_reset(list.index, n * 2))
			return;
		for (uint32_t i = 0; i < n; ++i)
			list.index.first[table_slot(list.index, spread(list.keys[i]))] = i;
		return;
	}
	list.index.first[table_slot(list.index, spread(key))] = n - 1;
}

inline void key_list_release(KeyList &list)
{
	list.keys.release();
	table_release(list.index);
}

} // namespace lorekeep
