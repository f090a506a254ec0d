#pragma once

// Map<K, V, less> and Set<K, less>: the order-20 B-tree of btree.h, walked in ascending key order.
// Text keys (DynamicString) compare as unsigned bytes, a prefix first. Single items are never
// removed; a map is cleared or destroyed as a whole. A new item's key is a copy of the searched
// key and its value is default (made with the map's allocator where the type takes one).

#include "foundation/collection/btree.h"
#include "foundation/collection/vector.h"

namespace gorvane {

template <class T> struct less
{
	bool operator()(const T &a, const T &b) const { return a < b; }
};

template <class K, class V> struct Pair
{
	K key;
	V value;

	Pair() : key(), value() {}
	explicit Pair(Allocator &a)
		: key(make(a, static_cast<K *>(nullptr))), value(make(a, static_cast<V *>(nullptr)))
	{}
	Pair(Allocator &a, const Pair &other) : key(copy(a, other.key)), value(copy(a, other.value)) {}
	// The key made by key_maker.make_key(a) in place, so it is never copied; a default value.
	template <class KeyMaker>
	Pair(Allocator &a, const KeyMaker &key_maker)
		: key(key_maker.make_key(a)), value(make(a, static_cast<V *>(nullptr)))
	{}

private:
	template <class T> static T make(Allocator &a, T *)
	{
		if constexpr (std::is_constructible<T, Allocator &>::value)
			return T(a);
		else
			return T();
	}
	template <class T> static T copy(Allocator &a, const T &x)
	{
		if constexpr (std::is_constructible<T, Allocator &, const T &>::value)
			return T(a, x);
		else
			return T(x);
	}
};

namespace btree_keys {
template <class K, class V> struct PairKey
{
	K &operator()(Pair<K, V> &p) const { return p.key; }
	const K &operator()(const Pair<K, V> &p) const { return p.key; }
};
template <class K> struct Identity
{
	K &operator()(K &k) const { return k; }
	const K &operator()(const K &k) const { return k; }
};
} // namespace btree_keys

template <class K, class V, class Less = less<K>>
class Map : public BTree<Pair<K, V>, K, btree_keys::PairKey<K, V>, Less>
{
	typedef BTree<Pair<K, V>, K, btree_keys::PairKey<K, V>, Less> Tree;

public:
	explicit Map(Allocator &allocator) : Tree(allocator) {}
	Map(Allocator &allocator, const Map &other) : Tree(allocator) { this->copy_from(other); }
	Map &operator=(const Map &other)
	{
		this->copy_from(other);
		return *this;
	}
	V &operator[](const K &key) { return this->find_or_insert(key).first->value; }
	bool has(const K &key) const { return this->find(key) != this->end(); }
};

template <class K, class Less = less<K>> class Set : public BTree<K, K, btree_keys::Identity<K>, Less>
{
	typedef BTree<K, K, btree_keys::Identity<K>, Less> Tree;

public:
	explicit Set(Allocator &allocator) : Tree(allocator) {}
	Set(Allocator &allocator, const Set &other) : Tree(allocator) { this->copy_from(other); }
	Set &operator=(const Set &other)
	{
		this->copy_from(other);
		return *this;
	}
	void insert(const K &key) { this->find_or_insert(key); }
	bool has(const K &key) const { return this->find(key) != this->end(); }
};

} // namespace gorvane
