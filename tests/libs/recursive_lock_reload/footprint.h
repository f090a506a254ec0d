#pragma once

// What a process holds that a plug-in's load may take and its unload must give back, as the kernel
// and glibc tell it.

#include <cstddef>

namespace recursive_lock_test {

struct Footprint
{
	// The key of thread-specific data a new one would get: glibc gives the lowest free one, so it
	// grows with every key taken and not given back.
	unsigned lowest_free_key;
	// The mappings in /proc/self/maps, and their bytes.
	size_t mappings;
	size_t mapped_bytes;
};

// The calling process's footprint now; all 0 where it cannot be read.
Footprint footprint_now();

} // namespace recursive_lock_test
