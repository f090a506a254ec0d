#pragma once

// The slot table behind HashMap and HashSet.
//
// One block from the allocator holds a 32-bit marker per slot (padded to 8 bytes) and then the nodes.
// Slots [0, _buckets) are buckets, the rest a spill area. A key lives in the chain that starts in
// its bucket slot (hash % _buckets); further entries of the chain sit in spill slots, linked by the
// markers:
//   0xFFFFFFFE  free slot
//   0x7FFFFFFF  used, last of its chain (also "not found")
//   < 0x7FFFFFFF used, index of the next entry of the chain
//   bit 31 set  a spill slot on the free list: low 31 bits link to the next, 0xFFFFFFFF ends it
// Spill slots are handed out from the free list first, then from the front of the never-used rest.
// A table is full when both are exhausted; a full table grows (to 2 * buckets + 1, at least 19)
// on the insertion of any new key. Growth, rehash and erase move nodes as raw bytes.
// Iteration is in slot order; copies keep every entry in its slot, so they iterate the same way.

#include "foundation/collection/bucket_iterator.h"
#include "foundation/collection/construct.h"
#include "foundation/error/assert.h"
#include "foundation/memory/allocator.h"
#include "foundation/memory/memory_utilities.h"

#include <cstring>

namespace gorvane {

template <class Node, class KeyOf, class Hash, class Equal> class HashTable
{
public:
	static constexpr uint32_t END = 0x7FFFFFFF;
	static constexpr uint32_t FREE = 0xFFFFFFFE;
	static constexpr uint32_t FREE_LIST_END = 0xFFFFFFFF;
	static constexpr uint32_t FREE_LIST_BIT = 0x80000000;

	typedef BucketIterator<HashTable, Node> iterator;
	typedef BucketIterator<const HashTable, const Node> const_iterator;

	explicit HashTable(Allocator &a) : _allocator(a) {}
	HashTable(uint32_t buckets, uint32_t spill, Allocator &a)
		: _buckets(buckets), _spill_unused(spill), _allocator(a)
	{
		allocate(buckets + spill);
		mark_all_free();
	}
	HashTable(const HashTable &) = delete;
	~HashTable()
	{
		clear();
		_allocator.dealloc(_data.marker);
	}
	// Deep copy keeping this table's allocator; every entry keeps its slot.
	HashTable &operator=(const HashTable &o)
	{
		if (this != &o)
			copy_from(o);
		return *this;
	}

	uint32_t size() const { return _used; }
	bool empty() const { return _used == 0; }
	// Slots, buckets and spill area together.
	uint32_t num_buckets() const { return _data.count; }
	bool is_used(uint32_t i) const { return (_data.marker[i] & FREE_LIST_BIT) == 0; }
	Node &node(uint32_t i) { return _data.nodes[i]; }
	const Node &node(uint32_t i) const { return _data.nodes[i]; }
	Allocator &allocator() const { return _allocator; }

	iterator begin() { return iterator(this, 0); }
	iterator end() { return iterator(this, _data.count); }
	const_iterator begin() const { return const_iterator(this, 0); }
	const_iterator end() const { return const_iterator(this, _data.count); }

	// Slot of the key's entry, or END. Q may differ from the key type (a C string for text keys).
	template <class Q> uint32_t find(const Q &key) const
	{
		if (_used == 0)
			return END;
		uint32_t i = bucket(key);
		if (_data.marker[i] == FREE)
			return END;
		for (; i != END; i = _data.marker[i])
			if (_equal(KeyOf::key(_data.nodes[i]), key))
				return i;
		return END;
	}
	template <class Q> bool has(const Q &key) const { return find(key) != END; }

	// Slot of the key's entry, made with a default value when missing. Needs the key's bucket free
	// or a spill slot: callers make room first.
	template <class Q> uint32_t find_or_make(const Q &key)
	{
		uint32_t i = bucket(key);
		if (_data.marker[i] == FREE) {
			++_used;
			make_node(i, key);
			return i;
		}
		for (;; i = _data.marker[i]) {
			if (_equal(KeyOf::key(_data.nodes[i]), key))
				return i;
			if (_data.marker[i] == END)
				break;
		}
		uint32_t j = allocate_spill();
		_data.marker[i] = j;
		make_node(j, key);
		return j;
	}

	// find_or_make() that makes room itself: a full table grows first unless it holds the key.
	template <class Q> uint32_t find_or_insert(const Q &key)
	{
		if (full()) {
			uint32_t j = find(key);
			if (j != END)
				return j;
			grow();
		}
		return find_or_make(key);
	}

	// Removes the key's entry when present. A removed chain head is replaced by its successor.
	template <class Q> void erase(const Q &key)
	{
		uint32_t i = bucket(key);
		if (_data.marker[i] == FREE)
			return;
		if (_equal(KeyOf::key(_data.nodes[i]), key))
			return erase_chain_head(i);
		uint32_t previous = i;
		for (i = _data.marker[i]; i != END; previous = i, i = _data.marker[i]) {
			if (_equal(KeyOf::key(_data.nodes[i]), key)) {
				_data.marker[previous] = _data.marker[i];
				_data.nodes[i].~Node();
				free_spill(i);
				return;
			}
		}
	}

	// Destroys every entry; the slots stay.
	void clear()
	{
		_used = 0;
		_freelist = FREE_LIST_END;
		_spill_unused = _data.count - _buckets;
		for (uint32_t i = 0; i < _data.count; ++i) {
			if (is_used(i))
				_data.nodes[i].~Node();
			_data.marker[i] = FREE;
		}
	}

	bool full() const { return _spill_unused == 0 && _freelist == FREE_LIST_END; }

	void grow()
	{
		do {
			uint32_t n = 2 * _buckets + 1;
			rehash(n < 19 ? 19 : n);
		} while (full());
	}

	// Re-places every entry in a table of new_buckets buckets and new_buckets * 0.37 + 1 spill slots.
	// When the entries do not fit the new spill area the size steps on to 2n + 1 and is tried again.
	void rehash(uint32_t new_buckets)
	{
		GV_ASSERT(new_buckets >= _used);
		empty_free_list();
		if (!_data.marker) {
			uint32_t spill = spill_for(new_buckets);
			allocate(new_buckets + spill);
			_buckets = new_buckets;
			_spill_unused = spill;
			mark_all_free();
			return;
		}
		for (;; new_buckets = 2 * new_buckets + 1) {
			HashTable moved(new_buckets, spill_for(new_buckets), _allocator);
			bool placed = moved.take_bytes_of(*this);
			if (placed)
				swap(moved);
			// `moved` holds byte copies (or, after the swap, the emptied old block): free slots only.
			moved.forget_entries();
			if (placed)
				return;
		}
	}

	// Exchanges the contents of two tables of one allocator.
	void swap(HashTable &o)
	{
		GV_ASSERT(&_allocator == &o._allocator);
		std::swap(_hash, o._hash);
		std::swap(_equal, o._equal);
		std::swap(_data, o._data);
		std::swap(_used, o._used);
		std::swap(_buckets, o._buckets);
		std::swap(_spill_unused, o._spill_unused);
		std::swap(_freelist, o._freelist);
	}

protected:
	template <class Q> void make_node(uint32_t i, const Q &key)
	{
		construct_default<Node>(&_data.nodes[i], _allocator);
		KeyOf::key(_data.nodes[i]) = key;
		_data.marker[i] = END;
	}

private:
	struct Data
	{
		uint32_t count = 0;
		uint32_t *marker = nullptr;
		Node *nodes = nullptr;
	};

	static uint32_t spill_for(uint32_t buckets) { return uint32_t(float(buckets) * 0.37f + 1.0f); }

	static uint64_t marker_bytes(uint32_t n)
	{
		uint64_t align = alignof(Node) > 8 ? alignof(Node) : 8;
		return memory_utilities::round_up(uint64_t(n) * 4, align);
	}

	template <class Q> uint32_t bucket(const Q &key) const
	{
		GV_ASSERT(_buckets > 0);
		return _hash(key) % _buckets;
	}

	void allocate(uint32_t n)
	{
		GV_ASSERT_MESSAGE(
			_data.marker == nullptr, "Data must be deallocated/cleared before allocating new data");
		if (n == 0)
			return;
		uint32_t align = alignof(Node) > 4 ? uint32_t(alignof(Node)) : 4;
		void *block = _allocator.allocate(marker_bytes(n) + uint64_t(n) * sizeof(Node), align);
		_data.count = n;
		_data.marker = static_cast<uint32_t *>(block);
		_data.nodes = static_cast<Node *>(memory_utilities::pointer_add(block, marker_bytes(n)));
	}

	void mark_all_free()
	{
		for (uint32_t i = 0; i < _data.count; ++i)
			_data.marker[i] = FREE;
	}

	uint32_t allocate_spill()
	{
		++_used;
		if (_freelist == FREE_LIST_END) {
			GV_ASSERT(_spill_unused > 0);
			uint32_t i = _data.count - _spill_unused;
			--_spill_unused;
			_data.marker[i] = FREE;
			return i;
		}
		uint32_t i = _freelist & ~FREE_LIST_BIT;
		_freelist = _data.marker[i];
		return i;
	}

	void free_spill(uint32_t i)
	{
		--_used;
		_data.marker[i] = _freelist;
		_freelist = i | FREE_LIST_BIT;
	}

	void erase_chain_head(uint32_t i)
	{
		_data.nodes[i].~Node();
		uint32_t next = _data.marker[i];
		if (next == END) {
			_data.marker[i] = FREE;
			--_used;
			return;
		}
		_data.marker[i] = _data.marker[next];
		std::memcpy(static_cast<void *>(&_data.nodes[i]), static_cast<const void *>(&_data.nodes[next]),
			sizeof(Node));
		free_spill(next);
	}

	void empty_free_list()
	{
		while (_freelist != FREE_LIST_END) {
			uint32_t i = _freelist & ~FREE_LIST_BIT;
			_freelist = _data.marker[i];
			_data.marker[i] = FREE;
		}
	}

	// Places a byte copy of every entry of `from` (index order) into this fresh table.
	// False when the spill area runs out.
	bool take_bytes_of(const HashTable &from)
	{
		for (uint32_t i = 0; i < from._data.count; ++i) {
			if (!from.is_used(i))
				continue;
			uint32_t j = bucket(KeyOf::key(from._data.nodes[i]));
			if (_data.marker[j] == FREE) {
				++_used;
			} else {
				while (_data.marker[j] != END)
					j = _data.marker[j];
				if (full())
					return false;
				uint32_t spill = allocate_spill();
				_data.marker[j] = spill;
				j = spill;
			}
			_data.marker[j] = END;
			std::memcpy(static_cast<void *>(&_data.nodes[j]), static_cast<const void *>(&from._data.nodes[i]),
				sizeof(Node));
		}
		return true;
	}

	// Marks every slot free without destroying its node (the nodes are owned elsewhere).
	void forget_entries()
	{
		mark_all_free();
		_used = 0;
		_freelist = FREE_LIST_END;
	}

	void copy_from(const HashTable &o)
	{
		clear();
		_allocator.dealloc(_data.marker);
		_data = Data();
		allocate(o._data.count);
		for (uint32_t i = 0; i < o._data.count; ++i) {
			uint32_t m = o._data.marker[i];
			if (m != FREE && !(m & FREE_LIST_BIT)) {
				construct_default<Node>(&_data.nodes[i], _allocator);
				_data.nodes[i] = o._data.nodes[i];
			}
			_data.marker[i] = m;
		}
		_used = o._used;
		_buckets = o._buckets;
		_spill_unused = o._spill_unused;
		_freelist = o._freelist;
	}

	Hash _hash;
	Equal _equal;
	Data _data;
	uint32_t _used = 0;
	uint32_t _buckets = 0;
	uint32_t _spill_unused = 0;
	uint32_t _freelist = FREE_LIST_END;
	Allocator &_allocator;
};

} // namespace gorvane
