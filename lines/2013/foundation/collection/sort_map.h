#pragma once

// SortMap<K, V>: pairs in a Vector, sorted by key by sort() and searched by bisection. Lookups are
// valid only between sort() and the next insert() ("SortMap not sorted"); no key is inserted twice.

#include "foundation/collection/pair.h"
#include "foundation/collection/vector.h"
#include "foundation/error/assert.h"

#include <algorithm>

namespace gorvane {

template <class K, class V> class SortMap
{
public:
	explicit SortMap(Allocator &allocator) : _data(allocator), _is_sorted(true) {}

	void insert(const K &key, const V &value)
	{
		_data.push_back(Pair<K, V>(key, value));
		_is_sorted = false;
	}

	void sort()
	{
		std::sort(_data.begin(), _data.end(),
			[](const Pair<K, V> &a, const Pair<K, V> &b) { return a.first < b.first; });
		_is_sorted = true;
	}

	// Index of the key, or size() when it is absent.
	uint32_t find(const K &key) const
	{
		GV_ASSERT_MESSAGE(_is_sorted, "SortMap not sorted");
		uint32_t lo = 0, hi = _data.size();
		while (hi > lo) {
			const uint32_t mid = (lo + hi) / 2;
			if (_data[mid].first < key)
				lo = mid + 1;
			else if (_data[mid].first == key)
				return mid;
			else
				hi = mid;
		}
		return _data.size();
	}

	bool has(const K &key) const { return find(key) < _data.size(); }
	// Removes the pair at an index; the rest stays sorted.
	void erase(uint32_t i)
	{
		for (uint32_t j = i; j + 1 < _data.size(); ++j)
			_data[j] = _data[j + 1];
		_data.pop_back();
	}
	uint32_t size() const { return _data.size(); }
	const Pair<K, V> &operator[](uint32_t i) const { return _data[i]; }

private:
	Vector<Pair<K, V>> _data;
	bool _is_sorted;
};

} // namespace gorvane
