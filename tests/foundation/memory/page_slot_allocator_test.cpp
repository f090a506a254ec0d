/*
 * Checks two allocators stacked on each other: one hands out whole 64 KiB pages from the system,
 * the other carves fixed-size slots out of chunks it takes from the first. New memory is filled
 * with 0x66 and freed slots with 0x77, so the tests can tell from the bytes what happened. In the
 * slot tests page is declared before slot and so outlives it, because slot returns its chunks
 * there and page asserts at destruction that nothing is left. Fatal paths run as death tests that
 * expect exit code 1.
 */
#include "foundation/collection/array.h"
#include "foundation/memory/memory_utilities.h"
#include "foundation/memory/page_allocator.h"
#include "foundation/memory/slot_allocator.h"
#include "foundation/memory/system_allocator.h"

#include "test_support/literal_pattern.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

using namespace gorvane;
using test_support::literal_pattern;

namespace {

// n is the end of the range, not a length: (b, 8, 64) reads bytes 8 to 63.
bool all_bytes(const void *p, size_t from, size_t n, unsigned char v)
{
	for (size_t i = from; i < n; ++i)
		if (((const unsigned char *)p)[i] != v)
			return false;
	return true;
}

} // namespace

TEST(PageAllocator, hands_out_whole_64k_pages)
{
	PageAllocator page("page");
	EXPECT_EQ(page.page_size(), 65536u);
	void *p = page.alloc(1, 1).p;
	EXPECT_EQ(page.allocated_size(p), 65536u);
	EXPECT_TRUE(all_bytes(p, 0, 65536, 0x66));
	EXPECT_EQ(uintptr_t(p) % 65536, 0u);
	EXPECT_EQ(page.total_allocated(), 65536u);
	// One byte over a page takes two pages, and an alignment of a full page is still accepted.
	AllocationResult big = page.alloc(65537, 65536);
	EXPECT_EQ(big.size, 131072u);
	EXPECT_EQ(page.dealloc(p), 65536u);
	EXPECT_EQ(page.dealloc(big.p), 131072u);
	EXPECT_EQ(page.total_allocated(), 0u);
	EXPECT_EQ(page.dealloc(nullptr), 0u);
}

TEST(PageAllocatorDeathTest, alignment_above_a_page_is_fatal)
{
	PageAllocator page("page");
	EXPECT_EXIT(
		page.alloc(10, 131072), testing::ExitedWithCode(1), literal_pattern("bad align for page allocator"));
}

TEST(PageAllocatorDeathTest, refused_mappings_and_failed_releases_are_fatal)
{
	PageAllocator page("page");
	// Already a multiple of the page size, so the message shows the same number.
	const uint64_t huge = uint64_t(1) << 60;
	EXPECT_EXIT(page.alloc(huge, 8), testing::ExitedWithCode(1),
		literal_pattern("Page allocator failed allocating 1152921504606846976 bytes, total 0"));
	alignas(16) static char not_a_page[64];
	EXPECT_EXIT(page.dealloc(not_a_page), testing::ExitedWithCode(1),
		literal_pattern("VirtualFree\n\nAssertion failed `res`"));
}

TEST(PageAllocatorDeathTest, pages_left_at_destruction_are_fatal)
{
	EXPECT_EXIT(
		{
			PageAllocator page("page");
			page.alloc(10, 8);
		},
		testing::ExitedWithCode(1), literal_pattern("total_allocated() == 0"));
}

TEST(SlotAllocator, picks_the_first_class_that_fits_size_and_alignment)
{
	PageAllocator page("page");
	SlotAllocator slot("slot", page, 1);
	// The slot size must also be a multiple of the alignment: 20 bytes take 24 at alignment 8, but
	// 32 at 16, since 24 is no multiple of 16.
	struct Case
	{
		uint64_t size;
		uint32_t align;
		uint64_t slot_size;
	} cases[] = {{1, 1, 8}, {13, 4, 16}, {13, 8, 16}, {20, 8, 24}, {20, 16, 32}, {100, 8, 112},
		{1000, 8, 1024}, {1023, 1, 1024}, {12, 4, 12}, {36, 4, 36}, {600, 64, 640}};
	for (const Case &c : cases) {
		AllocationResult r = slot.alloc(c.size, c.align);
		EXPECT_EQ(r.size, c.slot_size) << c.size << "/" << c.align;
		EXPECT_EQ(uintptr_t(r.p) % c.align, 0u);
		EXPECT_TRUE(all_bytes(r.p, 0, r.size, 0x66));
		EXPECT_EQ(slot.allocated_size(r.p), c.slot_size);
		EXPECT_EQ(slot.dealloc(r.p), c.slot_size);
	}
	EXPECT_EQ(slot.total_allocated(), 0u);
	EXPECT_EQ(page.total_allocated(), 0u);
}

// Every size below 1024 against the rule itself: the first class at least that big whose size
// is a multiple of the alignment (0 counting as 1).
TEST(SlotAllocator, class_choice_follows_the_rule_for_every_size)
{
	const uint64_t classes[] = {8, 12, 16, 20, 24, 28, 32, 36, 40, 48, 56, 64, 72, 80, 96, 112, 128, 144, 160,
		192, 224, 256, 288, 320, 384, 448, 512, 576, 640, 768, 896, 1024};
	PageAllocator page("page");
	SlotAllocator slot("slot", page, 1);
	// Without a slot held throughout, each free in the loop would be the last one and return the
	// chunk to page.
	void *keep = slot.allocate(8, 8);
	const uint32_t aligns[] = {0, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 3, 24, 48, 96, 160};
	for (uint32_t align : aligns) {
		for (uint64_t size = 0; size < 1024; ++size) {
			uint64_t expected = 0;
			for (uint64_t c : classes)
				if (c >= size && c % (align ? align : 1) == 0) {
					expected = c;
					break;
				}
			// No class fits, which is fatal in alloc: with alignment 160 the largest is 640, so
			// sizes from 641 are left out.
			if (expected == 0)
				continue;
			AllocationResult r = slot.alloc(size, align);
			ASSERT_EQ(r.size, expected) << size << "/" << align;
			slot.dealloc(r.p);
		}
	}
	slot.deallocate(keep);
	EXPECT_EQ(slot.total_allocated(), 0u);
}

TEST(SlotAllocatorDeathTest, no_class_for_the_alignment_is_fatal)
{
	PageAllocator page("page");
	SlotAllocator slot("slot", page, 1);
	// No slot size is a multiple of 1000, nor one of 160 that holds 900 bytes.
	EXPECT_EXIT(slot.alloc(10, 1000), testing::ExitedWithCode(1), literal_pattern("false"));
	EXPECT_EXIT(slot.alloc(900, 160), testing::ExitedWithCode(1), literal_pattern("false"));
}

TEST(SlotAllocator, first_slot_takes_one_chunk_and_the_last_free_returns_it)
{
	PageAllocator page("page");
	SlotAllocator slot("slot", page, 1);
	std::vector<void *> slots;
	// 2038 slots of 8 bytes take 16304 of a slab's 16384 bytes.
	for (int i = 0; i < 2038; ++i)
		slots.push_back(slot.allocate(8, 8));
	// Totals count whole chunks, not slots in use.
	EXPECT_EQ(slot.total_allocated(), 65536u);
	EXPECT_EQ(page.total_allocated(), 65536u);
	// The slab of 8-byte slots is full after 2038; the next one opens the chunk's next slab.
	EXPECT_EQ((uintptr_t(slots[0]) ^ uintptr_t(slots[2037])) >> 14, 0u);
	void *next = slot.allocate(8, 8);
	// Slabs are 16 KiB, so addresses that differ above bit 13 lie in different slabs.
	EXPECT_NE((uintptr_t(slots[0]) ^ uintptr_t(next)) >> 14, 0u);
	EXPECT_EQ(slot.total_allocated(), 65536u);
	slot.deallocate(next);
	for (void *p : slots)
		slot.deallocate(p);
	EXPECT_EQ(slot.total_allocated(), 0u);
	EXPECT_EQ(page.total_allocated(), 0u);
}

TEST(SlotAllocator, freed_slot_reads_77_and_is_reused_first)
{
	PageAllocator page("page");
	SlotAllocator slot("slot", page, 1);
	// Keeps the slab alive, so that a and b can be read after they are freed.
	void *keep = slot.allocate(64, 8);
	void *a = slot.allocate(64, 8);
	void *b = slot.allocate(64, 8);
	slot.deallocate(a);
	slot.deallocate(b);
	// The first 8 bytes are skipped because they hold the link to the next free slot, here a.
	EXPECT_TRUE(all_bytes(b, 8, 64, 0x77));
	EXPECT_EQ(*(void **)b, a);
	AllocationResult again = slot.alloc(64, 8);
	EXPECT_EQ(again.p, b);
	EXPECT_TRUE(all_bytes(b, 0, 64, 0x66));
	EXPECT_EQ(slot.allocate(64, 8), a);
	slot.deallocate(a);
	slot.deallocate(b);
	slot.deallocate(keep);
}

TEST(SlotAllocator, four_aligned_slots_keep_their_free_list)
{
	// 12-byte slots lie at 4-aligned addresses; the free-list link must still read back.
	PageAllocator page("page");
	SlotAllocator slot("slot", page, 1);
	void *keep = slot.allocate(12, 4);
	void *p[4];
	for (void *&q : p)
		q = slot.allocate(12, 4);
	// Neighbouring slots are 12 bytes apart, so two in a row cannot both be 8-aligned.
	EXPECT_FALSE(memory_utilities::is_aligned(p[1], 8) && memory_utilities::is_aligned(p[2], 8));
	for (void *q : p)
		slot.deallocate(q);
	for (int i = 3; i >= 0; --i)
		EXPECT_EQ(slot.allocate(12, 4), p[i]);
	for (void *q : p)
		slot.deallocate(q);
	slot.deallocate(keep);
	EXPECT_EQ(slot.total_allocated(), 0u);
}

// The checker passes a consistent allocator and names each kind of damage it is shown.
TEST(SlotAllocator, invariant_checker_reports_damage)
{
	PageAllocator page("page");
	SlotAllocator slot("slot", page, 1);
	EXPECT_EQ(slot.check_invariants(), nullptr);
	void *keep = slot.allocate(64, 8);
	void *a = slot.allocate(64, 8);
	void *b = slot.allocate(64, 8);
	void *small = slot.allocate(12, 4);
	slot.deallocate(a);
	EXPECT_EQ(slot.check_invariants(), nullptr);

	void *link;
	memcpy(&link, a, sizeof link);
	// Four bytes into keep's slot, so not the start of any slot.
	void *outside = (char *)keep + 4;
	memcpy(a, &outside, sizeof outside);
	EXPECT_STREQ(slot.check_invariants(), "a free slot lies outside its slab's handed-out slots");
	// A slot linked to itself makes an endless list, which the checker must cut off by counting.
	memcpy(a, &a, sizeof a);
	EXPECT_STREQ(slot.check_invariants(), "a slab's free-slot list is longer than its slots");
	memcpy(a, &link, sizeof link);
	EXPECT_EQ(slot.check_invariants(), nullptr);

	// A free slot dropped from the list: the free count no longer matches.
	slot.deallocate(b);
	void *b_link;
	memcpy(&b_link, b, sizeof b_link);
	EXPECT_EQ(b_link, a);
	// The list ran from b to a; giving b the link of a skips a, so the list comes out one short of
	// the count.
	memcpy(b, &link, sizeof link);
	EXPECT_STREQ(slot.check_invariants(), "a slab's free count disagrees with its free slots");
	memcpy(b, &b_link, sizeof b_link);
	EXPECT_EQ(slot.check_invariants(), nullptr);

	slot.deallocate(small);
	slot.deallocate(keep);
	EXPECT_EQ(slot.check_invariants(), nullptr);
	EXPECT_EQ(slot.total_allocated(), 0u);
}

TEST(SlotAllocator, backing_allocator_is_listed)
{
	PageAllocator page("page");
	SlotAllocator slot("slot", page, 1);
	SystemAllocator system;
	// Its storage comes from a third allocator, so filling it does not touch the two under test.
	Array<Allocator *> out(system);
	slot.backing_allocators(out);
	ASSERT_EQ(out.size(), 1u);
	EXPECT_EQ(out[0], &page);
}

TEST(SlotAllocatorDeathTest, requests_of_1024_or_more_are_fatal)
{
	PageAllocator page("page");
	SlotAllocator slot("slot", page, 1);
	// Both limits are exclusive: the 1024-byte class exists, but only requests up to 1023 reach
	// it.
	EXPECT_EXIT(slot.alloc(1024, 8), testing::ExitedWithCode(1),
		literal_pattern("size < max_size() && align < max_align()"));
	EXPECT_EXIT(slot.alloc(8, 1024), testing::ExitedWithCode(1),
		literal_pattern("size < max_size() && align < max_align()"));
}

TEST(SlotAllocator, eight_threads_churn_back_to_zero)
{
	PageAllocator page("page");
	SlotAllocator slot("slot", page, 1);
	std::vector<std::thread> threads;
	for (int t = 0; t < 8; ++t) {
		threads.emplace_back([&slot, t] {
			std::vector<void *> live;
			for (int i = 0; i < 5000; ++i) {
				// Sizes run from 8 to 1007, below the limit of 1024 and across many classes.
				live.push_back(slot.allocate(8 + (i * 7 + t) % 1000, 8));
				if (i % 3 == 2) {
					// Every third step frees the newest and the oldest block, so about one in
					// three stays: 1668 of 5000 are left for the loop below.
					slot.deallocate(live.back());
					live.pop_back();
					slot.deallocate(live.front());
					live.erase(live.begin());
				}
			}
			for (void *p : live)
				slot.deallocate(p);
		});
	}
	for (std::thread &t : threads)
		t.join();
	EXPECT_EQ(slot.total_allocated(), 0u);
	EXPECT_EQ(page.total_allocated(), 0u);
}
