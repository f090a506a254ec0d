#pragma once

// A key and a value, the node of HashMap and SortMap. Built from an allocator, each member that
// takes one belongs to it; plain members start as zero.

#include "foundation/collection/construct.h"

namespace gorvane {

template <class K, class V> struct Pair
{
	explicit Pair(Allocator &a) : first(make_default<K>(a)), second(make_default<V>(a)) {}
	Pair(const K &k, const V &v) : first(k), second(v) {}

	K first;
	V second;
};

} // namespace gorvane
