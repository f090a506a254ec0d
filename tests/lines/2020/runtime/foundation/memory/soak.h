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
		for (uint64_t i = 0; i < b.size; ++i)
			if (reinterpret_cast<unsigned char *>(p)[i] != b.pattern)
				return false;
		return true;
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
			for (uint64_t i = 0; i < usable; ++i) {
				ASSERT_EQ(static_cast<unsigned char *>(r.p)[i], 0x66) << "byte " << i << " of a new block";
			}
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
			const unsigned char *bytes = reinterpret_cast<unsigned char *>(it->first);
			if (kept && o.freed_bytes_kept()) {
				for (uint64_t i = o.freed_head; i + o.freed_tail < it->second.size; ++i) {
					ASSERT_EQ(bytes[i], 0x77) << "byte " << i << " of a freed block";
				}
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
