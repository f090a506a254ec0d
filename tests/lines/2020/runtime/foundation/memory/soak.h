#pragma once

// A random alloc/free soak against a shadow map of live blocks: every new block must read 0x66
// and lie clear of every other live block; every block keeps the pattern written into it until it
// is freed; a freed block reads 0x77 past the bytes its allocator keeps its links in.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <random>

#include "foundation/memory/allocator.h"

namespace gorvane_test {

struct SoakOptions
{
	uint64_t smallest, largest;
	uint32_t largest_align;
	// Bytes at the start and end of a freed block that the allocator may overwrite.
	uint64_t freed_head, freed_tail;
	int steps;
	std::function<const char *()> check;
	// False when the freed block's bytes may have gone back to the system.
	std::function<bool()> freed_bytes_kept = [] { return true; };
};

// The first byte in [from, to) of `p` that is not `value`, or `to`. The bytes are all `value`
// when the first is and each equals the next: one memcmp, which the sanitizers check as one range
// (an assertion a byte made the soak's megabytes of checks many times slower).
inline uint64_t first_other_byte(const void *p, uint64_t from, uint64_t to, unsigned char value)
{
	const unsigned char *bytes = static_cast<const unsigned char *>(p);
	if (from >= to ||
		(bytes[from] == value && std::memcmp(bytes + from, bytes + from + 1, to - from - 1) == 0))
		return to;
	for (uint64_t i = from; i < to; ++i) {
		if (bytes[i] != value)
			return i;
	}
	return to;
}

inline void soak(gorvane::Allocator &a, const SoakOptions &o, uint32_t seed)
{
	std::mt19937 random(seed);
	struct Block
	{
		uint64_t size;
		unsigned char pattern;
	};
	std::map<uintptr_t, Block> live;
	auto check_pattern = [](uintptr_t p, const Block &b) {
		return first_other_byte(reinterpret_cast<void *>(p), 0, b.size, b.pattern) == b.size;
	};
	for (int step = 0; step < o.steps; ++step) {
		if (live.empty() || random() % 100 < 55) {
			const uint64_t size = o.smallest + random() % (o.largest - o.smallest + 1);
			const uint32_t align = 1u
				<< (random() % 31 < 24 ? 0 : random() % (__builtin_ctz(o.largest_align) + 1));
			const gorvane::AllocationResult r = a.allocate_with_result(size, align);
			ASSERT_NE(r.p, nullptr);
			ASSERT_EQ(uintptr_t(r.p) % align, 0u);
			const uint64_t usable = r.size ? r.size : size;
			ASSERT_GE(usable, size);
			const uint64_t other = first_other_byte(r.p, 0, usable, 0x66);
			ASSERT_EQ(other, usable) << "byte " << other << " of a new block";
			const uintptr_t p = uintptr_t(r.p);
			auto next = live.lower_bound(p);
			if (next != live.end()) {
				ASSERT_LE(p + usable, next->first) << "overlaps the next block";
			}
			if (next != live.begin()) {
				auto previous = std::prev(next);
				ASSERT_LE(previous->first + previous->second.size, p) << "overlaps the previous block";
			}
			const unsigned char pattern = static_cast<unsigned char>(random() % 200 + 1);
			std::memset(r.p, pattern, usable);
			live[p] = {usable, pattern};
		} else {
			auto it = live.begin();
			std::advance(it, random() % live.size());
			ASSERT_TRUE(check_pattern(it->first, it->second)) << "a live block was overwritten";
			const bool kept = o.freed_bytes_kept();
			a.deallocate(reinterpret_cast<void *>(it->first));
			const uint64_t size = it->second.size;
			if (kept && o.freed_bytes_kept() && o.freed_head + o.freed_tail < size) {
				const uint64_t end = size - o.freed_tail;
				const uint64_t other =
					first_other_byte(reinterpret_cast<void *>(it->first), o.freed_head, end, 0x77);
				ASSERT_EQ(other, end) << "byte " << other << " of a freed block";
			}
			live.erase(it);
		}
		if (step % 500 == 0 && o.check) {
			ASSERT_EQ(o.check(), nullptr) << step;
		}
	}
	for (auto &b : live) {
		ASSERT_TRUE(check_pattern(b.first, b.second));
		a.deallocate(reinterpret_cast<void *>(b.first));
	}
	if (o.check) {
		ASSERT_EQ(o.check(), nullptr);
	}
}

} // namespace gorvane_test
