#pragma once

// The open hash table under HashMap and HashSet. All nodes live in one vector: first the bucket
// slots, then the spill slots. A node's `next` field is a marker:
//   0xfffffffe          free (never used since the last rehash, or a bucket whose chain emptied)
//   0x7fffffff          in use, last of its chain
//   below 0x7fffffff    in use, the slot of the next node of its chain
//   bit 31 set, other   on the free list: the next free-list entry with bit 31 set, 0xffffffff ends
// A slot is in use exactly when bit 31 of `next` is clear. Every chain starts in the bucket its
// keys hash to and continues in spill slots, in insertion order. A rehash to n buckets makes
// n + (n * 0.37 + 1) slots; growth goes to the larger of 19 and 2 * buckets + 1.
// check() walks these rules; tests call it.

#include <cstdint>

#include "foundation/collection/vector.h"
#include "foundation/error/assert.h"

namespace gorvane {

namespace hash_table {
constexpr uint32_t END = 0x7fffffff;
constexpr uint32_t FREE = 0xfffffffe;
constexpr uint32_t FREELIST_END = 0xffffffff;
constexpr uint32_t ON_FREELIST = 0x80000000u;
constexpr uint32_t NOT_FOUND = 0x7fffffff;
inline bool in_use(uint32_t next) { return (next & ON_FREELIST) == 0; }
inline uint32_t spill_slots(uint32_t buckets) { return uint32_t(float(buckets) * 0.37f + 1.0f); }
inline uint32_t grown_buckets(uint32_t buckets) { return buckets * 2 + 1 > 19 ? buckets * 2 + 1 : 19; }
} // namespace hash_table

template <class K, class Node, class H, class E, bool IS_SET> class HashTable
{
public:
	explicit HashTable(Allocator &allocator) : _data(allocator) {}

	uint32_t hash(const K &key) const
	{
		GV_ASSERT_TEXT(_buckets > 0, __func__, "_buckets > 0", "Assertion failed");
		return H()(key) % _buckets;
	}

	// The slot holding key, or NOT_FOUND.
	uint32_t find(const K &key) const
	{
		if (_used == 0)
			return hash_table::NOT_FOUND;
		uint32_t i = hash(key);
		if (!hash_table::in_use(_data[i].next))
			return hash_table::NOT_FOUND;
		for (; i != hash_table::END; i = _data[i].next)
			if (E()(_data[i].key, key))
				return i;
		return hash_table::NOT_FOUND;
	}

	// The slot holding key, inserted first when absent (a new map value is whatever the slot held).
	uint32_t find_or_insert(const K &key)
	{
		if (full()) {
			const uint32_t present = find(key);
			if (present != hash_table::NOT_FOUND)
				return present;
			do
				rehash(hash_table::grown_buckets(_buckets));
			while (full());
		}
		const uint32_t b = hash(key);
		if (!hash_table::in_use(_data[b].next)) {
			_data[b].key = key;
			_data[b].next = hash_table::END;
			++_used;
			return b;
		}
		uint32_t last = b;
		for (uint32_t i = b; i != hash_table::END; i = _data[i].next) {
			if (E()(_data[i].key, key))
				return i;
			last = i;
		}
		const uint32_t slot = allocate_spill();
		_data[last].next = slot;
		_data[slot].key = key;
		_data[slot].next = hash_table::END;
		return slot;
	}

	void erase(const K &key)
	{
		// A table that never had buckets holds nothing to erase (and has no bucket to hash to).
		if (_used == 0)
			return;
		const uint32_t b = hash(key);
		if (!hash_table::in_use(_data[b].next))
			return;
		if (E()(_data[b].key, key)) {
			const uint32_t successor = _data[b].next;
			if (successor == hash_table::END) {
				_data[b].next = hash_table::FREE;
			} else {
				_data[b] = _data[successor];
				push_free(successor);
			}
			--_used;
			return;
		}
		for (uint32_t previous = b, i = _data[b].next; i != hash_table::END;
			 previous = i, i = _data[i].next) {
			if (E()(_data[i].key, key)) {
				_data[previous].next = _data[i].next;
				push_free(i);
				--_used;
				return;
			}
		}
	}

	bool full() const { return _spill_unused == 0 && _freelist == hash_table::FREELIST_END; }

	void rehash(uint32_t new_buckets)
	{
		if (IS_SET)
			GV_ASSERT_TEXT(new_buckets > _used, __func__, "new_buckets > _used", "Assertion failed");
		else
			GV_ASSERT_TEXT(new_buckets >= _used, __func__, "new_buckets >= _used", "Assertion failed");
		HashTable grown(*_data._allocator);
		grown._buckets = new_buckets;
		grown._spill_unused = hash_table::spill_slots(new_buckets);
		grown._data.resize(new_buckets + grown._spill_unused);
		for (Node &n : grown._data)
			n.next = hash_table::FREE;
		for (uint32_t i = _freelist; i != hash_table::FREELIST_END;
			 i = _data[i & ~hash_table::ON_FREELIST].next)
			_data[i & ~hash_table::ON_FREELIST].next = hash_table::FREE;
		_freelist = hash_table::FREELIST_END;
		for (Node &n : _data)
			if (hash_table::in_use(n.next))
				grown.carry(n);
		swap(grown);
	}

	void swap(HashTable &other)
	{
		_data = static_cast<Vector<Node> &&>(other._data);
		std::swap(_used, other._used);
		std::swap(_buckets, other._buckets);
		std::swap(_spill_unused, other._spill_unused);
		std::swap(_freelist, other._freelist);
	}

	uint32_t size() const { return _used; }
	uint32_t num_buckets() const { return _data.size(); }

	// Null when every rule of the header holds, else the first broken one.
	const char *check() const
	{
		uint32_t reached = 0;
		for (uint32_t b = 0; b < _buckets; ++b) {
			if (!hash_table::in_use(_data[b].next))
				continue;
			uint32_t steps = 0;
			for (uint32_t i = b; i != hash_table::END; i = _data[i].next) {
				if (i >= _data.size() || !hash_table::in_use(_data[i].next))
					return "a chain leaves the table or reaches an unused slot";
				if (i != b && i < _buckets)
					return "a chain continues in a bucket slot";
				if (hash(_data[i].key) != b)
					return "a key lies in the chain of another bucket";
				if (++steps > _data.size())
					return "a chain loops";
				++reached;
			}
		}
		if (reached != _used)
			return "the count of keys in chains is not the count of used slots";
		uint32_t in_use = 0;
		for (const Node &n : _data)
			in_use += hash_table::in_use(n.next);
		if (in_use != _used)
			return "a used slot is in no chain";
		for (uint32_t i = _freelist; i != hash_table::FREELIST_END;
			 i = _data[i & ~hash_table::ON_FREELIST].next)
			if ((i & hash_table::ON_FREELIST) == 0 ||
				hash_table::in_use(_data[i & ~hash_table::ON_FREELIST].next))
				return "the free list holds a used slot";
		return nullptr;
	}

	Vector<Node> _data;
	uint32_t _used = 0;
	uint32_t _buckets = 0;
	uint32_t _spill_unused = 0;
	uint32_t _freelist = hash_table::FREELIST_END;

private:
	uint32_t allocate_spill()
	{
		++_used;
		if (_freelist != hash_table::FREELIST_END) {
			const uint32_t slot = _freelist & ~hash_table::ON_FREELIST;
			_freelist = _data[slot].next;
			return slot;
		}
		GV_ASSERT_TEXT(_spill_unused > 0, __func__, "_spill_unused > 0", "Assertion failed");
		const uint32_t slot = _data.size() - _spill_unused;
		--_spill_unused;
		return slot;
	}

	void push_free(uint32_t slot)
	{
		_data[slot].next = _freelist;
		_freelist = slot | hash_table::ON_FREELIST;
	}

	// Inserts a node of the old table, value and all.
	void carry(const Node &n)
	{
		const uint32_t slot = find_or_insert(n.key);
		const uint32_t next = _data[slot].next;
		_data[slot] = n;
		_data[slot].next = next;
	}
};

} // namespace gorvane
