/*
 * Keeps unique keys in a HashTable whose nodes hold no value; slot numbers from find() go to
 * node(), and BucketIterator walks the slots in use.
 */
#pragma once

// HashSet<K, H, E>: the key-only form of HashMap (nodes of key and next); see hash_table.h.

#include "foundation/collection/hash.h"
#include "foundation/collection/hash_table.h"

namespace gorvane {

template <class K> struct HashSetNode
{
	K key;
	uint32_t next;
};

template <class K, class H = default_hash<K>, class E = equal_to<K>> class HashSet
{
public:
	typedef HashSetNode<K> Node;
	explicit HashSet(Allocator &allocator) : _table(allocator) {}

	uint32_t find(const K &key) const { return _table.find(key); }
	bool has(const K &key) const { return find(key) != hash_table::NOT_FOUND; }
	void insert(const K &key) { _table.find_or_insert(key); }
	// Erasing a bucket's first key moves the next node of its chain into the bucket slot, so
	// another key's slot can change.
	void erase(const K &key) { _table.erase(key); }
	void rehash(uint32_t buckets) { _table.rehash(buckets); }
	bool full() const { return _table.full(); }
	void swap(HashSet &other) { _table.swap(other._table); }
	uint32_t size() const { return _table.size(); }
	// Counts spill slots too: 19 buckets give 19 + 8 = 27, while buckets() gives 19.
	uint32_t num_buckets() const { return _table.num_buckets(); }
	uint32_t buckets() const { return _table._buckets; }
	Node &node(uint32_t slot) { return _table._data[slot]; }
	const Node &node(uint32_t slot) const { return _table._data[slot]; }
	bool slot_in_use(uint32_t slot) const { return hash_table::in_use(_table._data[slot].next); }
	const char *check() const { return _table.check(); }

	// The true selects the stricter rehash check: buckets must exceed the keys held, where a map
	// allows equality.
	HashTable<K, Node, H, E, true> _table;
};

} // namespace gorvane
