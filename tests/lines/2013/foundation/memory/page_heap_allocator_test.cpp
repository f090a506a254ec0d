#include "foundation/memory/heap_allocator.h"
#include "foundation/memory/page_allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

using namespace gorvane;

TEST(PageAllocator2013, blocks_are_whole_aligned_pages)
{
	PageAllocator pages(nullptr, true);
	EXPECT_EQ(PageAllocator::page_size(), 65536u);
	void *p = pages.allocate(1, 4);
	EXPECT_EQ(pages.allocated_size(p), 65536u);
	EXPECT_EQ(pages.total_allocated(), 65536u);
	EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 65536, 0u);
	void *q = pages.allocate(65536 + 1, 65536);
	EXPECT_EQ(pages.allocated_size(q), 2 * 65536u);
	EXPECT_EQ(pages.total_allocated(), 3 * 65536u);
	static_cast<char *>(q)[2 * 65536 - 1] = 1;
	pages.deallocate(p);
	pages.deallocate(q);
	pages.deallocate(nullptr);
	EXPECT_EQ(pages.total_allocated(), 0u);
}

TEST(PageAllocator2013DeathTest, alignment_above_a_page_and_a_leak_are_reported)
{
	EXPECT_EXIT(
		{
			PageAllocator pages(nullptr, true);
			pages.allocate(10, 2 * 65536);
		},
		testing::ExitedWithCode(1),
		"Assertion failed: align <= page_size\\(\\)\n\nbad align for page allocator");
	EXPECT_EXIT(
		{
			PageAllocator pages(nullptr, true);
			pages.allocate(10, 4);
		},
		testing::ExitedWithCode(1), "Assertion failed: total_allocated\\(\\) == 0");
}

namespace {

// A heap of 2 MiB over its own page allocator.
struct HeapOverPages
{
	PageAllocator pages{nullptr, true};
	HeapAllocator heap{nullptr, pages, 0x200000, true, true};
};

} // namespace

TEST(HeapAllocator2013, holds_its_first_block_and_serves_from_it)
{
	HeapOverPages h;
	EXPECT_EQ(h.heap.total_allocated(), 0x200000u);
	std::vector<void *> blocks;
	for (int i = 0; i < 100; ++i)
		blocks.push_back(h.heap.allocate(1000, 4));
	EXPECT_EQ(h.heap.total_allocated(), 0x200000u);
	EXPECT_EQ(h.heap.used_blocks(), 1);
	for (void *p : blocks) {
		EXPECT_TRUE(h.heap.owns(p));
		EXPECT_GE(h.heap.allocated_size(p), 1000u);
		h.heap.deallocate(p);
	}
	EXPECT_TRUE(h.heap.check());
}

TEST(HeapAllocator2013, a_large_request_that_does_not_fit_gets_a_block_of_its_own)
{
	HeapOverPages h;
	void *filler = h.heap.allocate(0x1C0000, 4);
	void *big = h.heap.allocate(0x40000, 64);
	EXPECT_EQ(reinterpret_cast<uintptr_t>(big) % 64, 0u);
	EXPECT_EQ(h.heap.used_blocks(), 2);
	EXPECT_TRUE(h.heap.owns(big));
	h.heap.deallocate(big);
	EXPECT_EQ(h.heap.used_blocks(), 1);
	EXPECT_EQ(h.heap.total_allocated(), 0x200000u);
	h.heap.deallocate(filler);
	EXPECT_TRUE(h.heap.check());
}

TEST(HeapAllocator2013, a_smaller_request_that_does_not_fit_grows_the_heap_until_trimmed)
{
	HeapOverPages h;
	void *filler = h.heap.allocate(0x1F0000, 4);
	void *small = h.heap.allocate(0x20000, 4);
	EXPECT_EQ(h.heap.used_blocks(), 2);
	EXPECT_EQ(h.heap.total_allocated() % 0x200000, 0u);
	EXPECT_GT(h.heap.total_allocated(), 0x200000u);
	h.heap.deallocate(small);
	EXPECT_EQ(h.heap.used_blocks(), 2) << "a grown block stays";
	h.heap.trim();
	EXPECT_EQ(h.heap.used_blocks(), 1);
	EXPECT_EQ(h.pages.total_allocated(), 0x200000u);
	h.heap.deallocate(filler);
	EXPECT_TRUE(h.heap.check());
}

TEST(HeapAllocator2013, owns_every_block_but_not_past_its_end)
{
	HeapOverPages h;
	void *filler = h.heap.allocate(0x1F0000, 4);
	void *grown = h.heap.allocate(0x20000, 4);
	for (void *p : {filler, grown})
		EXPECT_TRUE(h.heap.owns(p));
	uint32_t seen = 0;
	for (char *start : {static_cast<char *>(filler), static_cast<char *>(grown)}) {
		char *block = reinterpret_cast<char *>(reinterpret_cast<uintptr_t>(start) & ~uintptr_t(0xFFFF));
		const uint32_t size = h.pages.allocated_size(block);
		if (size) {
			EXPECT_TRUE(h.heap.owns(block));
			EXPECT_FALSE(h.heap.owns(block + size));
			++seen;
		}
	}
	EXPECT_EQ(seen, 2u);
	h.heap.deallocate(grown);
	h.heap.deallocate(filler);
}

// owns() reads the block table without the lock. While another thread adds and removes blocks (each
// large request gets a block of its own that goes again when it is freed, and the last entry takes
// the place of the one removed), it still answers for a block that stays and for an address that is
// never the heap's.
TEST(HeapAllocator2013, owns_answers_while_another_thread_changes_the_table)
{
	HeapOverPages h;
	void *filler = h.heap.allocate(0x1F0000, 4);
	void *kept = h.heap.allocate(100, 4);
	int local = 0;
	std::atomic<bool> done{false};
	std::thread changer([&] {
		for (int i = 0; i < 100; ++i) {
			void *a = h.heap.allocate(0x40000 + 4096 * uint32_t(i % 3), 4);
			void *b = h.heap.allocate(0x40000, 4);
			h.heap.deallocate(a);
			h.heap.deallocate(b);
		}
		done = true;
	});
	uint64_t asked = 0;
	do {
		ASSERT_TRUE(h.heap.owns(kept));
		ASSERT_FALSE(h.heap.owns(&local));
		++asked;
	} while (!done);
	changer.join();
	EXPECT_GT(asked, 0u);
	h.heap.deallocate(kept);
	h.heap.deallocate(filler);
	EXPECT_EQ(h.heap.used_blocks(), 1);
	EXPECT_TRUE(h.heap.check());
}

// The sized forms of the page and heap allocators give a block's size as they hand it out and take it
// back: what allocated_size() reports for it.
TEST(PageAndHeapAllocator2013, the_sized_forms_report_the_allocated_size)
{
	HeapOverPages h;
	const struct
	{
		uint32_t size, page_size;
	} cases[] = {{1, 65536}, {100, 65536}, {65536, 65536}, {65537, 2 * 65536}, {0x40000 + 1, 5 * 65536}};
	for (const auto &c : cases) {
		uint32_t usable = 0;
		void *p = h.pages.allocate_sized(c.size, 4, usable);
		EXPECT_EQ(usable, c.page_size) << c.size;
		EXPECT_EQ(h.pages.allocated_size(p), usable);
		EXPECT_EQ(h.pages.deallocate_sized(p), usable);
		void *q = h.heap.allocate_sized(c.size, 8, usable);
		EXPECT_GE(usable, c.size);
		EXPECT_EQ(h.heap.allocated_size(q), usable) << c.size;
		EXPECT_EQ(h.heap.deallocate_sized(q), usable);
	}
	EXPECT_EQ(h.pages.deallocate_sized(nullptr), 0u);
	EXPECT_EQ(h.heap.deallocate_sized(nullptr), 0u);
	EXPECT_EQ(h.pages.total_allocated(), 0x200000u);
	EXPECT_TRUE(h.heap.check());
}

// The release hook used to free a whole backing block for a range that started inside it.
TEST(HeapAllocator2013, the_release_hook_gives_back_only_whole_recorded_blocks)
{
	HeapOverPages h;
	void *filler = h.heap.allocate(0x1F0000, 4);
	void *grown = h.heap.allocate(0x20000, 4);
	h.heap.deallocate(grown);
	ASSERT_EQ(h.heap.used_blocks(), 2);
	const uint32_t held = h.pages.total_allocated();
	char *block = nullptr;
	for (char *p = static_cast<char *>(grown); !block; p -= 0x10000) {
		char *start = reinterpret_cast<char *>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t(0xFFFF));
		if (h.pages.allocated_size(start))
			block = start;
	}
	const uint32_t size = h.pages.allocated_size(block);
	EXPECT_NE(HeapAllocator::release_hook(block + 0x10000, size - 0x10000, &h.heap), 0);
	EXPECT_NE(HeapAllocator::release_hook(block, size + 0x10000, &h.heap), 0);
	EXPECT_NE(HeapAllocator::release_hook(block, size / 2, &h.heap), 0);
	EXPECT_EQ(h.heap.used_blocks(), 2);
	EXPECT_EQ(h.pages.total_allocated(), held);
	EXPECT_TRUE(h.heap.check());
	h.heap.trim();
	EXPECT_EQ(h.heap.used_blocks(), 1);
	h.heap.deallocate(filler);
}

TEST(HeapAllocator2013, random_work_keeps_the_heap_consistent)
{
	HeapOverPages h;
	std::mt19937 random(2013);
	std::vector<std::pair<unsigned char *, uint32_t>> live;
	for (int i = 0; i < 20000; ++i) {
		if (live.empty() || random() % 3 != 0) {
			const uint32_t size = random() % 8 == 0 ? 1 + random() % 400000 : 1 + random() % 3000;
			const uint32_t alignment = 1u << (random() % 8);
			unsigned char *p = static_cast<unsigned char *>(h.heap.allocate(size, alignment));
			ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
			ASSERT_GE(h.heap.allocated_size(p), size);
			// Both ends marked: a block that overlapped another would spoil a mark.
			const uint32_t edge = std::min<uint32_t>(size, 64);
			std::fill(p, p + edge, static_cast<unsigned char>(size));
			std::fill(p + size - edge, p + size, static_cast<unsigned char>(size));
			live.emplace_back(p, size);
		} else {
			const size_t k = random() % live.size();
			auto [p, size] = live[k];
			ASSERT_EQ(p[0], static_cast<unsigned char>(size));
			ASSERT_EQ(p[size - 1], static_cast<unsigned char>(size));
			h.heap.deallocate(p);
			live[k] = live.back();
			live.pop_back();
		}
		if (i % 1000 == 0) {
			ASSERT_TRUE(h.heap.check()) << i;
		}
	}
	for (auto [p, size] : live)
		h.heap.deallocate(p);
	ASSERT_TRUE(h.heap.check());
	h.heap.trim();
	EXPECT_EQ(h.heap.used_blocks(), 1);
}

TEST(HeapAllocator2013DeathTest, preconditions_and_limits_are_reported)
{
	EXPECT_EXIT(
		{
			HeapOverPages h;
			h.heap.allocate(0, 4);
		},
		testing::ExitedWithCode(1), "Assertion failed: size > 0");
	EXPECT_EXIT(
		{
			HeapOverPages h;
			h.heap.allocate(10, 3);
		},
		testing::ExitedWithCode(1),
		"Assertion failed: \\(align & \\(align - 1\\)\\) == 0\n\nalignment must be a power of 2");
	EXPECT_EXIT(
		{
			static char buffer[114624];
			HeapAllocator bootstrap(nullptr, buffer, sizeof buffer, true);
			bootstrap.allocate(200000, 4);
		},
		testing::ExitedWithCode(1), "Assertion failed: _can_grow\n\nHeap cannot grow.");
	EXPECT_EXIT(
		{
			HeapOverPages h;
			h.heap.set_leak_check(true);
			h.heap.allocate(10, 4);
			h.heap.~HeapAllocator();
		},
		testing::ExitedWithCode(1), "Assertion failed: total == 0");
}

TEST(PageAllocator2013, the_static_helpers_take_and_give_whole_pages_without_accounting)
{
	PageAllocator pages(nullptr, true);
	void *p = PageAllocator::allocate_pages(100, 4096);
	void *d = PageAllocator::allocate_debug_pages(70000);
	EXPECT_EQ(PageAllocator::region_size(p), 65536u);
	EXPECT_EQ(PageAllocator::region_size(d), 2 * 65536u);
	EXPECT_EQ(pages.total_allocated(), 0u);
	PageAllocator::free_pages(p);
	PageAllocator::free_pages(d);
	EXPECT_EQ(PageAllocator::region_size(p), 0u);
}

TEST(PageAllocator2013DeathTest, freeing_what_is_not_a_block_is_reported)
{
	EXPECT_EXIT(PageAllocator::free_pages(reinterpret_cast<void *>(0x10000)), testing::ExitedWithCode(1),
		"Assertion failed: res\n\nVirtualFree");
}
