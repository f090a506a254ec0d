#pragma once

// The open hash table under HashMap and HashSet: all nodes in one Vector, buckets first
// (indices 0 .. _buckets - 1), then the spill area for chained collisions.
//
// A node's next field says what it is:
//   FREE (0xFFFFFFFE)      free (never used, or released)
//   END (0x7FFFFFFF)       last node of its chain; also "not found"
//   bit 31 set (others)    on the free list: next free index | bit 31, 0xFFFFFFFF after the last
//   anything else          index of the next node of the chain
// Invariants (check() walks them):
// - A chain starts at its key's bucket; its other nodes are spill nodes; every key sits in the chain
//   of its own bucket, once.
// - _used = the nodes in chains; spill nodes are handed out from the front (_spill_unused are left
//   at the back), then from the free list that erase fills.
// - The table is full when no spill node is left; an insertion of a new key into a full table first
//   rehashes to max(2 * _used + 1, 19) buckets with int(buckets * 0.37f + 1) spill nodes. An empty
//   table (no buckets) is full. Node indices are valid only until the next insertion.
// - Growth always makes room: when colliding keys (page-aligned pointers, say) fill the spill area
//   of a table no smaller than max(2 * _used + 1, 19), the table grows to 2 * _buckets + 1 instead,
//   and a rehash whose keys do not fit its spill area steps on to 2 * n + 1 buckets. Rebuilding a
//   table of the same size would meet the same collisions for ever.

#include "foundation/collection/hash_function.h"
#include "foundation/collection/vector.h"
#include "foundation/error/assert.h"

namespace gorvane {

template <class K, class Node, class Hash = default_hash<K>, class Equal = equal_to<K>> class HashTable
{
public:
	static constexpr uint32_t END = 0x7FFFFFFF;
	static constexpr uint32_t FREE = 0xFFFFFFFE;
	static constexpr uint32_t FREE_LIST_END = 0xFFFFFFFF;
	static constexpr uint32_t FREE_BIT = 0x80000000;
	static constexpr uint32_t MIN_BUCKETS = 19;

	explicit HashTable(Allocator &allocator)
		: _data(allocator), _used(0), _buckets(0), _spill_unused(0), _freelist(FREE_LIST_END)
	{}

	HashTable(uint32_t buckets, uint32_t spill, Allocator &allocator)
		: _data(allocator), _used(0), _buckets(buckets), _spill_unused(spill), _freelist(FREE_LIST_END)
	{
		_data.resize(buckets + spill);
		for (Node &n : _data)
			n.next = FREE;
	}

	uint32_t used() const { return _used; }
	uint32_t buckets() const { return _buckets; }
	uint32_t spill_unused() const { return _spill_unused; }
	uint32_t node_count() const { return _data.size(); }
	Node &node(uint32_t i) { return _data[i]; }
	const Node &node(uint32_t i) const { return _data[i]; }
	static bool in_chain(const Node &n) { return n.next == END || (n.next & FREE_BIT) == 0; }

	uint32_t find(const K &key) const
	{
		if (_used == 0)
			return END;
		uint32_t i = bucket(key);
		if (_data[i].next == FREE)
			return END;
		while (i != END && !Equal()(_data[i].key, key))
			i = _data[i].next;
		return i;
	}

	// The map's find asserts that buckets exist once it holds anything.
	void assert_buckets() const { GV_ASSERT(_buckets > 0); }

	bool full() const { return _spill_unused == 0 && _freelist == FREE_LIST_END; }

	// The node of the key, placed first (rehashing when full) when it is missing.
	uint32_t insert_key(const K &key)
	{
		if (full()) {
			const uint32_t found = find(key);
			if (found != END)
				return found;
			grow();
		}
		return find_or_make(key);
	}

	uint32_t find_or_make(const K &key)
	{
		GV_ASSERT(_buckets > 0);
		uint32_t i = bucket(key);
		if (_data[i].next == FREE) {
			_data[i].next = END;
			_data[i].key = key;
			++_used;
			return i;
		}
		for (;;) {
			if (Equal()(_data[i].key, key))
				return i;
			if (_data[i].next == END)
				break;
			i = _data[i].next;
		}
		if (full()) {
			// Every spill node is taken right after a rehash: a table this crowded grows again.
			grow();
			return find_or_make(key);
		}
		const uint32_t n = allocate_spill();
		_data[i].next = n;
		_data[n].key = key;
		_data[n].next = END;
		return n;
	}

	uint32_t allocate_spill()
	{
		++_used;
		if (_freelist != FREE_LIST_END) {
			const uint32_t n = _freelist & ~FREE_BIT;
			_freelist = _data[n].next;
			return n;
		}
		GV_ASSERT(_spill_unused > 0);
		const uint32_t n = _data.size() - _spill_unused;
		--_spill_unused;
		_data[n].next = FREE;
		return n;
	}

	void release_free_list()
	{
		while (_freelist != FREE_LIST_END) {
			const uint32_t n = _freelist & ~FREE_BIT;
			_freelist = _data[n].next;
			_data[n].next = FREE;
		}
	}

	void grow()
	{
		uint32_t n = 2 * _used + 1 > MIN_BUCKETS ? 2 * _used + 1 : MIN_BUCKETS;
		if (full() && n <= _buckets)
			n = grown_buckets(_buckets);
		rehash(n);
	}

	void rehash(uint32_t new_buckets)
	{
		GV_ASSERT(new_buckets > _used);
		release_free_list();
		for (;; new_buckets = grown_buckets(new_buckets)) {
			HashTable bigger(new_buckets, uint32_t(float(new_buckets) * 0.37f + 1), _data.allocator());
			if (bigger.take_all(*this)) {
				swap(bigger);
				return;
			}
		}
	}

	void erase(const K &key)
	{
		if (_buckets == 0)
			return;
		const uint32_t i = bucket(key);
		if (_data[i].next == FREE)
			return;
		if (!Equal()(_data[i].key, key)) {
			uint32_t previous = i;
			uint32_t j = _data[i].next;
			while (j != END && !Equal()(_data[j].key, key)) {
				previous = j;
				j = _data[j].next;
			}
			if (j == END)
				return;
			_data[previous].next = _data[j].next;
			release_spill(j);
			return;
		}
		const uint32_t successor = _data[i].next;
		if (successor != END) {
			_data[i] = _data[successor];
			release_spill(successor);
			return;
		}
		_data[i].next = FREE;
		--_used;
	}

	void swap(HashTable &other)
	{
		_data.swap(other._data);
		std::swap(_used, other._used);
		std::swap(_buckets, other._buckets);
		std::swap(_spill_unused, other._spill_unused);
		std::swap(_freelist, other._freelist);
	}

	bool check() const
	{
		uint32_t in_chains = 0;
		for (uint32_t b = 0; b < _buckets; ++b) {
			if (_data[b].next == FREE)
				continue;
			for (uint32_t i = b; i != END; i = _data[i].next) {
				if (i >= _data.size() || (i != b && i < _buckets) || bucket(_data[i].key) != b)
					return false;
				if (find(_data[i].key) != i)
					return false;
				if (++in_chains > _data.size())
					return false;
			}
		}
		uint32_t on_free_list = 0;
		for (uint32_t f = _freelist; f != FREE_LIST_END; f = _data[f & ~FREE_BIT].next) {
			if ((f & FREE_BIT) == 0 || ++on_free_list > _data.size())
				return false;
		}
		const uint32_t handed_out = _data.size() - _buckets - _spill_unused;
		return in_chains == _used && _used <= _buckets + handed_out - on_free_list + 0 &&
			_spill_unused <= _data.size() - _buckets;
	}

private:
	uint32_t bucket(const K &key) const { return Hash()(key) % _buckets; }

	// 2n + 1; a count past the node index space fails as out of memory in the node vector.
	static uint32_t grown_buckets(uint32_t n)
	{
		GV_ASSERT(n < END / 2);
		return 2 * n + 1;
	}

	// Places every key of `old` (with its payload) without growing; false when a key finds no spill
	// node left. `old` is left as it was.
	bool take_all(const HashTable &old)
	{
		for (const Node &n : old._data) {
			if (n.next == FREE)
				continue;
			uint32_t i = bucket(n.key);
			if (_data[i].next == FREE) {
				_data[i].next = END;
				++_used;
			} else {
				while (_data[i].next != END)
					i = _data[i].next;
				if (full())
					return false;
				const uint32_t s = allocate_spill();
				_data[i].next = s;
				_data[s].next = END;
				i = s;
			}
			_data[i].key = n.key;
			_data[i].take_payload(n);
		}
		return true;
	}

	void release_spill(uint32_t n)
	{
		--_used;
		_data[n].next = _freelist;
		_freelist = n | FREE_BIT;
	}

	Vector<Node> _data;
	uint32_t _used;
	uint32_t _buckets;
	uint32_t _spill_unused;
	uint32_t _freelist;
};

} // namespace gorvane
