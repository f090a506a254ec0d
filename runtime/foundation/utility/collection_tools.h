#pragma once

// swap_erase: O(1) removal that moves the last element into the erased place (order not kept).
// CStrEquals: matches texts against one fixed text.

#include "foundation/error/assert.h"

#include <cstdint>
#include <cstring>

namespace gorvane {

// Exchanges *it with the last element as bytes and drops the last; for plain elements.
template <class C, class T> void swap_erase(C &v, T *it)
{
	GV_ASSERT(v.begin() <= it && it < v.end());
	T *last = v.end() - 1;
	if (it == last) {
		v.pop_back();
		return;
	}
	alignas(T) unsigned char temporary[sizeof(T)];
	std::memcpy(temporary, static_cast<void *>(it), sizeof(T));
	std::memcpy(static_cast<void *>(it), static_cast<void *>(last), sizeof(T));
	std::memcpy(static_cast<void *>(last), temporary, sizeof(T));
	v.pop_back();
}

template <class C> void swap_erase(C &v, unsigned i)
{
	GV_ASSERT(i < v.size());
	swap_erase(v, v.begin() + i);
}

// Holds a text (not owned) and tells whether other texts equal it.
struct CStrEquals
{
	CStrEquals() : text("") {}
	explicit CStrEquals(const char *t) : text(t) {}
	bool operator()(const char *other) const { return std::strcmp(text, other) == 0; }

	const char *text;
};

} // namespace gorvane
