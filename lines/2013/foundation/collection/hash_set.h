#pragma once

// HashSet<K>: the key-only form of HashMap, with erase. Erasing releases a spill node to the free
// list, from which the next insertion that needs one takes it.

#include "foundation/collection/hash_table.h"

namespace gorvane {

template <class K> struct HashSetNode
{
	K key;
	uint32_t next;
	void take_payload(const HashSetNode &) {}
};

template <class K, class Hash = default_hash<K>, class Equal = equal_to<K>> class HashSet
{
public:
	typedef HashTable<K, HashSetNode<K>, Hash, Equal> Table;
	static constexpr uint32_t END = Table::END;

	explicit HashSet(Allocator &allocator) : _table(allocator) {}

	uint32_t find(const K &key) const { return _table.find(key); }
	bool has(const K &key) const { return _table.find(key) != END; }
	void insert(const K &key) { _table.insert_key(key); }
	void erase(const K &key) { _table.erase(key); }

	uint32_t size() const { return _table.used(); }
	Table &table() { return _table; }
	const Table &table() const { return _table; }
	bool check() const { return _table.check(); }

private:
	Table _table;
};

} // namespace gorvane
