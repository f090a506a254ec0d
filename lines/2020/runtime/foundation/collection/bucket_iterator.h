#pragma once

// BucketIterator: walks the slots in use of a HashMap or HashSet in slot order (an order that
// depends on the hash values). Stepping past the end is a failed assertion.

#include <cstdint>

#include "foundation/error/assert.h"

namespace gorvane {

template <class Container> class BucketIterator
{
public:
	explicit BucketIterator(Container &container, uint32_t i = 0) : _container(&container), _i(i)
	{
		skip_unused();
	}

	BucketIterator &operator++()
	{
		GV_ASSERT_TEXT(_i < _container->num_buckets(), __func__, "_i < _container->num_buckets()",
			"iterating past end of container");
		++_i;
		skip_unused();
		return *this;
	}
	auto &operator*() const { return _container->node(_i); }
	auto *operator->() const { return &_container->node(_i); }
	bool operator==(const BucketIterator &other) const { return _i == other._i; }
	bool operator!=(const BucketIterator &other) const { return _i != other._i; }
	uint32_t index() const { return _i; }

	static BucketIterator begin(Container &c) { return BucketIterator(c, 0); }
	static BucketIterator end(Container &c) { return BucketIterator(c, c.num_buckets()); }

private:
	void skip_unused()
	{
		while (_i < _container->num_buckets() && !_container->slot_in_use(_i))
			++_i;
	}
	Container *_container;
	uint32_t _i;
};

} // namespace gorvane
