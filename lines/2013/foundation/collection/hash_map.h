#pragma once

// HashMap<K, V>: the hash table of hash_table.h with a value in every node. operator[] places a
// missing key with the value 0 (a table made by the constructor holds zeros); the map's find asserts
// that buckets exist once it holds anything.

#include "foundation/collection/hash_table.h"

namespace gorvane {

template <class K, class V> struct HashMapNode
{
	K key;
	V value;
	uint32_t next;
	void take_payload(const HashMapNode &other) { value = other.value; }
};

template <class K, class V, class Hash = default_hash<K>, class Equal = equal_to<K>> class HashMap
{
public:
	typedef HashMapNode<K, V> Node;
	typedef HashTable<K, Node, Hash, Equal> Table;
	static constexpr uint32_t END = Table::END;

	explicit HashMap(Allocator &allocator) : _table(allocator) {}
	HashMap(uint32_t buckets, uint32_t spill, Allocator &allocator) : _table(buckets, spill, allocator) {}

	// Node index, or END.
	uint32_t find(const K &key) const
	{
		if (_table.used() != 0)
			_table.assert_buckets();
		return _table.find(key);
	}
	bool has(const K &key) const { return find(key) != END; }
	V &operator[](const K &key) { return _table.node(_table.insert_key(key)).value; }
	void set(const K &key, const V &value) { (*this)[key] = value; }
	const V &value(uint32_t node) const { return _table.node(node).value; }

	uint32_t size() const { return _table.used(); }
	Table &table() { return _table; }
	const Table &table() const { return _table; }
	void rehash(uint32_t buckets) { _table.rehash(buckets); }
	void swap(HashMap &other) { _table.swap(other._table); }
	bool check() const { return _table.check(); }

private:
	Table _table;
};

} // namespace gorvane
