#pragma once

// HashSet<K>: the key-only form of HashMap, same table and slot rules (hash_table.h).

#include "foundation/collection/hash.h"
#include "foundation/collection/hash_table.h"

namespace gorvane {

struct NodeIsKey
{
	template <class K> static K &key(K &k) { return k; }
};

template <class K, class Hash = typename hash_of<K>::type, class Equal = equal_to>
class HashSet : public HashTable<K, NodeIsKey, Hash, Equal>
{
	typedef HashTable<K, NodeIsKey, Hash, Equal> Table;

public:
	explicit HashSet(Allocator &a) : Table(a) {}
	HashSet(uint32_t buckets, uint32_t spill, Allocator &a) : Table(buckets, spill, a) {}
	HashSet(const HashSet &) = delete;
	HashSet &operator=(const HashSet &o)
	{
		Table::operator=(o);
		return *this;
	}

	// Adds the key when missing. A full set that already holds the key does not grow.
	template <class Q> void insert(const Q &key) { this->find_or_insert(key); }
};

} // namespace gorvane
