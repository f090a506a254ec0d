#pragma once

// Iterator of HashMap and HashSet: walks the used slots in index order, bucket slots first, then
// spill slots. Iterators compare by table first, then by slot index.

#include "foundation/error/assert.h"

#include <cstdint>

namespace gorvane {

template <class Container, class Node> class BucketIterator
{
public:
	BucketIterator() = default;
	// Moves forward to the first used slot at or after i.
	BucketIterator(Container *container, uint32_t i) : _container(container), _i(i) { skip_free(); }

	Node &operator*() const { return _container->node(_i); }
	Node *operator->() const { return &_container->node(_i); }
	BucketIterator &operator++()
	{
		GV_ASSERT_MESSAGE(_i < _container->num_buckets(), "iterating past end of container");
		++_i;
		skip_free();
		return *this;
	}
	// Three-way: difference of the tables, else of the slot indexes.
	int64_t compare(const BucketIterator &o) const
	{
		if (_container != o._container)
			return _container < o._container ? -1 : 1;
		return int64_t(_i) - int64_t(o._i);
	}
	bool operator==(const BucketIterator &o) const { return compare(o) == 0; }
	bool operator!=(const BucketIterator &o) const { return compare(o) != 0; }
	uint32_t index() const { return _i; }

private:
	void skip_free()
	{
		while (_container && _i < _container->num_buckets() && !_container->is_used(_i))
			++_i;
	}

	Container *_container = nullptr;
	uint32_t _i = 0;
};

} // namespace gorvane
