#pragma once

// How a container of this line makes a new element: a type that holds an allocator takes the
// container's; any other type is value-initialised (0, 0.0, null).

#include "foundation/memory/allocator.h"

#include <new>
#include <type_traits>

namespace gorvane {

template <class T> T *construct_element(void *p, Allocator &allocator)
{
	if constexpr (std::is_constructible<T, Allocator &>::value)
		return new (p) T(allocator);
	else
		return new (p) T();
}

} // namespace gorvane
