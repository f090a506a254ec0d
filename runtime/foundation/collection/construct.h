#pragma once

// How containers make a default element: an element type that can be built from an Allocator&
// (texts, configuration values, nested containers) is built with the container's allocator;
// any other type is value-initialised (zero for plain types).

#include "foundation/memory/allocator.h"

#include <new>
#include <type_traits>

namespace gorvane {

template <class T> constexpr bool takes_allocator = std::is_constructible<T, Allocator &>::value;

// A default T belonging to `a` where T takes an allocator.
template <class T> T make_default(Allocator &a)
{
	if constexpr (takes_allocator<T>)
		return T(a);
	else
		return T();
}

// Constructs a default T in place at p.
template <class T> T *construct_default(void *p, Allocator &a)
{
	if constexpr (takes_allocator<T>)
		return new (p) T(a);
	else
		return new (p) T();
}

} // namespace gorvane
