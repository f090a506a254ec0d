#pragma once

// HashMap<K, V>: keys to values in one slot table (see hash_table.h for the layout and the rules
// that fix slot order). Nodes are Pair<K, V>; members that take an allocator belong to the table's.
// The hash and equality default to hash_of<K>::type and equal_to (hash.h).

#include "foundation/collection/hash.h"
#include "foundation/collection/hash_table.h"
#include "foundation/collection/pair.h"

namespace gorvane {

struct PairKey
{
	template <class P> static auto &key(P &p) { return p.first; }
};

template <class K, class V, class Hash = typename hash_of<K>::type, class Equal = equal_to>
class HashMap : public HashTable<Pair<K, V>, PairKey, Hash, Equal>
{
	typedef HashTable<Pair<K, V>, PairKey, Hash, Equal> Table;

public:
	explicit HashMap(Allocator &a) : Table(a) {}
	HashMap(uint32_t buckets, uint32_t spill, Allocator &a) : Table(buckets, spill, a) {}
	HashMap(const HashMap &) = delete;
	HashMap &operator=(const HashMap &o)
	{
		Table::operator=(o);
		return *this;
	}

	// The key's value, inserted as a default value when missing; may rehash.
	template <class Q> V &operator[](const Q &key) { return this->node(this->find_or_insert(key)).second; }
};

} // namespace gorvane
