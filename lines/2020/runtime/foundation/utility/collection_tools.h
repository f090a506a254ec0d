#pragma once

// Removing from arrays without keeping order.

#include <cstdint>
#include <utility>

#include "foundation/error/assert.h"

namespace gorvane {
namespace collection_tools {

// Exchanges element i with the last one and drops the last.
template <class A> void swap_erase(A &v, uint32_t i)
{
	GV_ASSERT_TEXT(i < v.size(), "gorvane::collection_tools::swap_erase", "i < v.size()", "Assertion failed");
	auto *it = v.begin() + i;
	GV_ASSERT_TEXT(v.begin() <= it && it < v.end(), "gorvane::collection_tools::swap_erase",
		"v.begin() <= it && it < v.end()", "Assertion failed");
	if (i + 1 != v.size())
		std::swap(*it, v.back());
	v.pop_back();
}

} // namespace collection_tools
} // namespace gorvane
