#pragma once

// HashMap<K, V, H, E>: the hash table of hash_table.h with a value in every node (key, value,
// next). No storage is taken until the first insertion, which makes 19 buckets and 8 spill slots.
// Keys and values are copied by assignment when the table rehashes; keys or values made over an
// allocator (DynamicString, with string_hash) are made over the map's.

#include <type_traits>

#include "foundation/collection/hash.h"
#include "foundation/collection/hash_table.h"

namespace gorvane {

template <class K, class V,
	bool = std::is_constructible<K, Allocator &>::value || std::is_constructible<V, Allocator &>::value>
struct HashMapNode
{
	K key;
	V value;
	uint32_t next;
};

// Nodes of keys or values that need an allocator (DynamicString) take the node vector's.
template <class K, class V> struct HashMapNode<K, V, true>
{
	explicit HashMapNode(Allocator &a) : key(make<K>(a)), value(make<V>(a)), next(0) {}

	K key;
	V value;
	uint32_t next;

private:
	template <class T> static T make(Allocator &a)
	{
		if constexpr (std::is_constructible<T, Allocator &>::value)
			return T(a);
		else
			return T();
	}
};

template <class K, class V, class H = default_hash<K>, class E = equal_to<K>> class HashMap
{
public:
	typedef HashMapNode<K, V> Node;
	explicit HashMap(Allocator &allocator) : _table(allocator) {}

	uint32_t find(const K &key) const { return _table.find(key); }
	bool has(const K &key) const { return find(key) != hash_table::NOT_FOUND; }
	V &operator[](const K &key) { return _table._data[_table.find_or_insert(key)].value; }
	void erase(const K &key) { _table.erase(key); }
	void rehash(uint32_t buckets) { _table.rehash(buckets); }
	bool full() const { return _table.full(); }
	void swap(HashMap &other) { _table.swap(other._table); }
	uint32_t size() const { return _table.size(); }
	uint32_t num_buckets() const { return _table.num_buckets(); }
	uint32_t buckets() const { return _table._buckets; }
	Node &node(uint32_t slot) { return _table._data[slot]; }
	const Node &node(uint32_t slot) const { return _table._data[slot]; }
	bool slot_in_use(uint32_t slot) const { return hash_table::in_use(_table._data[slot].next); }
	const char *check() const { return _table.check(); }

	HashTable<K, Node, H, E, false> _table;
};

} // namespace gorvane
