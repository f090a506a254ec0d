#pragma once

// Uncontended take-and-leave pairs of one lock, built into the benchmark program and into a shared
// object that the program loads as a host loads a plug-in: the same loop, compiled as each is.

#include <cstdint>

namespace recursive_lock_bench {

enum Contender : int
{
	RECURSIVE_LOCK,
	// glibc's default (normal) mutex.
	SYSTEM_MUTEX,
	SYSTEM_RECURSIVE_MUTEX,
};

} // namespace recursive_lock_bench

// Takes and leaves the contender's lock `pairs` times.
extern "C" [[gnu::visibility("default")]] void recursive_lock_bench_take_and_leave(
	int contender, int64_t pairs);
