#pragma once

// Pair<K, V>: a key followed by a value; members that hold an allocator take the one given.

#include "foundation/collection/element.h"

#include <type_traits>

namespace gorvane {

template <class K, class V> struct Pair
{
	K first;
	V second;

	Pair(const K &k, const V &v) : first(k), second(v) {}
	explicit Pair(Allocator &a)
		: first(make(std::is_constructible<K, Allocator &>(), a, (K *)nullptr)),
		  second(make(std::is_constructible<V, Allocator &>(), a, (V *)nullptr))
	{}
	// The key made by key_maker.make_key(a) in place, so it is never copied.
	template <class KeyMaker>
	Pair(Allocator &a, const KeyMaker &key_maker)
		: first(key_maker.make_key(a)), second(make(std::is_constructible<V, Allocator &>(), a, (V *)nullptr))
	{}

private:
	template <class T> static T make(std::true_type, Allocator &a, T *) { return T(a); }
	template <class T> static T make(std::false_type, Allocator &, T *) { return T(); }
};

} // namespace gorvane
