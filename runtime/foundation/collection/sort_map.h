#pragma once

// SortMap<K, V, Less>: pairs in one Vector, found by bisection.
//  - insert() appends and marks the map unsorted; sort() after a batch of insertions.
//  - Every lookup asserts the map is sorted ("SortMap not sorted").
//  - Keys need not be unique; a lookup then finds one of the equal pairs.

#include "foundation/collection/pair.h"
#include "foundation/collection/vector.h"
#include "foundation/error/assert.h"

#include <algorithm>

namespace gorvane {

struct less
{
	template <class A, class B> bool operator()(const A &a, const B &b) const { return a < b; }
};

template <class K, class V, class Less = less> class SortMap
{
public:
	typedef Pair<K, V> Entry;

	explicit SortMap(Allocator &a) : _data(a) {}

	uint32_t size() const { return _data.size(); }
	Entry *begin() { return _data.begin(); }
	Entry *end() { return _data.end(); }
	const Entry *begin() const { return _data.begin(); }
	const Entry *end() const { return _data.end(); }

	// Appends the pair; lookups need sort() afterwards.
	void insert(const K &key, const V &value)
	{
		_data.resize(_data.size() + 1);
		Entry &e = _data[_data.size() - 1];
		e.first = key;
		e.second = value;
		_is_sorted = false;
	}
	// Ascending key order; equal keys in any order.
	void sort()
	{
		std::sort(_data.begin(), _data.end(),
			[this](const Entry &a, const Entry &b) { return _less(a.first, b.first); });
		_is_sorted = true;
	}
	// The pair with this key, or end().
	Entry *find(const K &key) { return begin() + index_of(key); }
	const Entry *find(const K &key) const { return begin() + index_of(key); }
	bool has(const K &key) const { return find(key) != end(); }
	// The key's value, or `fallback` when absent.
	const V &get(const K &key, const V &fallback) const
	{
		const Entry *e = find(key);
		return e == end() ? fallback : e->second;
	}
	// Erases the key's pair, keeping the order; the key must be present.
	void remove(const K &key) { _data.erase(find(key)); }

private:
	uint32_t index_of(const K &key) const
	{
		GV_ASSERT_MESSAGE(_is_sorted, "SortMap not sorted");
		uint32_t lo = 0, hi = _data.size();
		while (lo < hi) {
			uint32_t mid = (lo + hi) / 2;
			if (_less(_data[mid].first, key))
				lo = mid + 1;
			else if (_less(key, _data[mid].first))
				hi = mid;
			else
				return mid;
		}
		return _data.size();
	}

	Less _less;
	Vector<Entry> _data;
	bool _is_sorted = true;
};

} // namespace gorvane
