/*
 * Runs SlotAllocator on top of a PageAllocator and checks both its answers and its inner state:
 * the class table, the chunk size and the totals. Most tests build a local allocator on the
 * fixture's pages, take slots, and give them back before the scope ends, because destroying the
 * allocator with a slot still out ends the process. The last test does exactly that in a child
 * process. Refused requests and frees are seen through the text that report_text returns.
 */
#include <gtest/gtest.h>

#include "foundation/memory/memory_utilities.h"
#include "foundation/memory/page_allocator.h"
#include "foundation/memory/slot_allocator.h"
#include "memory/resident_pages.h"
#include "memory/soak.h"
#include "support/memory_globals_fixture.h"

namespace gorvane {
namespace {

using gorvane_test::report_text;

class Slots : public gorvane_test::MemoryGlobals
{
protected:
	// Outlives the slot allocator local to each test, so its total can show whether every chunk
	// came back.
	PageAllocator pages{"slot_test_pages"};
};

TEST_F(Slots, requests_take_the_first_class_that_fits_size_and_alignment)
{
	SlotAllocator slots("slots", pages, pages.page_size(), ThreadSafety::NOT_SAFE);
	// A slot must be at least as large as the request and a multiple of its alignment: 24 bytes at
	// alignment 16 pass over the 24-byte class (24 % 16 is 8) and take 32.
	const struct
	{
		uint64_t size;
		uint32_t align;
		uint64_t slot;
	} cases[] = {{1, 1, 8}, {9, 4, 12}, {1023, 1, 1024}, {24, 16, 32}, {24, 8, 24}, {100, 64, 128}};
	for (const auto &c : cases) {
		const AllocationResult r = slots.allocate_with_result(c.size, c.align);
		EXPECT_EQ(r.size, c.slot) << c.size << "/" << c.align;
		EXPECT_EQ(slots.allocated_size(r.p), c.slot);
		EXPECT_EQ(slots.deallocate(r.p), c.slot);
	}
	EXPECT_EQ(slots.total_allocated(), 0u);
}

TEST_F(Slots, the_class_lookup_answers_as_the_ordered_search_of_the_classes)
{
	SlotAllocator slots("slots", pages, pages.page_size(), ThreadSafety::NOT_SAFE);
	// Every size and alignment alloc accepts, and the edges it refuses.
	for (uint64_t size = 1; size <= 1025; ++size)
		for (uint32_t align = 1; align <= 1025; ++align) {
			uint32_t expected = 0;
			// When no class fits, the search stops at _class_count, and class_index must return
			// that same value. Alignments that are no power of two are compared too: size 1 with
			// alignment 3 passes over the 8-byte class.
			while (expected < slots._class_count &&
				(slots._classes[expected].slot_size < size || slots._classes[expected].slot_size % align))
				++expected;
			ASSERT_EQ(SlotAllocator::class_index(size, align), expected) << size << "/" << align;
		}
}

TEST_F(Slots, a_fresh_chunk_is_touched_only_where_slots_are_handed_out)
{
	if (!gorvane_test::residency_shows_touches())
		GTEST_SKIP() << "page residency does not show which pages were touched here";
	SlotAllocator slots("slots", pages, pages.page_size(), ThreadSafety::NOT_SAFE);
	const AllocationResult r = slots.allocate_with_result(8, 8);
	// The last byte of the slot already holds the fill of a new block, so handing it out has
	// touched its page.
	EXPECT_EQ(static_cast<unsigned char *>(r.p)[7], 0x66);
	// Rounds the slot's address down to a multiple of the chunk size, which finds the chunk's
	// start only because chunks are aligned to their own size.
	const uintptr_t chunk = uintptr_t(r.p) / slots._chunk_size * slots._chunk_size;
	const std::vector<bool> resident =
		gorvane_test::resident_pages(reinterpret_cast<const void *>(chunk), slots._chunk_size);
	const size_t page = gorvane_test::system_page_size();
	ASSERT_EQ(resident.size(), slots._chunk_size / page);
	// The slot's page and the pages of the slab headers (each slab's last page); no other.
	const size_t slot_page = (uintptr_t(r.p) - chunk) / page;
	for (size_t i = 0; i < resident.size(); ++i) {
		const bool header = (i + 1) * page % SlotAllocator::SLAB_SIZE == 0;
		EXPECT_EQ(resident[i], i == slot_page || header) << "page " << i;
	}
	slots.deallocate(r.p);
}

TEST_F(Slots, sizes_and_alignments_of_1024_are_failed_assertions)
{
	SlotAllocator slots("slots", pages, pages.page_size(), ThreadSafety::NOT_SAFE);
	// The limit is on the request, not on the slot: 1023 bytes are served from a 1024-byte slot,
	// but 1024 bytes are refused.
	EXPECT_NE(report_text([&] { slots.allocate(1024, 8); }), "");
	EXPECT_NE(report_text([&] { slots.allocate(8, 1024); }), "");
	const std::string text = report_text([&] { slots.allocate(8, 1000); });
	EXPECT_NE(text.find("SlotAllocator `slots` failed allocating 8 bytes, total 0"), std::string::npos)
		<< text;
}

TEST_F(Slots, a_full_slab_of_8_byte_slots_holds_2038_and_goes_back_when_emptied)
{
	SlotAllocator slots("slots", pages, pages.page_size(), ThreadSafety::NOT_SAFE);
	std::vector<void *> blocks;
	for (int i = 0; i < 2038; ++i)
		blocks.push_back(slots.allocate(8, 8));
	EXPECT_EQ(slots._classes[0].total_slots, 2038u);
	blocks.push_back(slots.allocate(8, 8));
	// total_slots counts slots made, not slots in use: the 2039th request adds a second slab, 2 *
	// 2038 = 4076. Both slabs come from one chunk, so total_allocated stays at 0x10000.
	EXPECT_EQ(slots._classes[0].total_slots, 4076u);
	EXPECT_EQ(slots.used_size(), 2039u * 8);
	EXPECT_EQ(slots.total_allocated(), 0x10000u);
	// The freed slot is the next one handed out, so blocks still holds each live pointer once and
	// the loop below frees none twice.
	void *reused = blocks[5];
	slots.deallocate(reused);
	EXPECT_EQ(slots.allocate(8, 8), reused);
	for (void *p : blocks)
		slots.deallocate(p);
	EXPECT_EQ(slots._classes[0].total_slots, 0u);
	EXPECT_EQ(slots.total_allocated(), 0u);
	EXPECT_EQ(pages.total_allocated(), 0u);
	EXPECT_EQ(slots.check(), nullptr);
}

TEST_F(Slots, freeing_a_pointer_into_a_slot_is_a_failed_assertion)
{
	SlotAllocator slots("slots", pages, pages.page_size(), ThreadSafety::NOT_SAFE);
	char *p = static_cast<char *>(slots.allocate(24, 8));
	const std::string text = report_text([&] { slots.deallocate(p + 4); });
	EXPECT_NE(
		text.find("Pointer was either allocated by another allocator or was changed"), std::string::npos)
		<< text;
	// The refused free left the slot live, so it must still be given back here.
	slots.deallocate(p);
}

TEST_F(Slots, random_allocations_and_frees_keep_blocks_apart_and_filled)
{
	SlotAllocator slots("slots", pages, pages.page_size(), ThreadSafety::NOT_SAFE);
	gorvane_test::SoakOptions o;
	o.smallest = 1;
	o.largest = 1023;
	o.largest_align = 64;
	// The first 8 bytes of a freed slot are left out of the 0x77 check, so freed 8-byte slots are
	// not checked at all.
	o.freed_head = 8;
	o.freed_tail = 0;
	o.steps = 40000;
	o.check = [&] { return slots.check(); };
	// A chunk whose last slot is freed goes back to the system: its bytes cannot be read.
	uint64_t held = 0;
	// soak asks before and after a free. The first call records the total and the second compares
	// it, so a free that gave back a chunk skips the read. A total changed by earlier allocations
	// makes the first call false and skips it as well.
	o.freed_bytes_kept = [&] {
		const bool same = slots.total_allocated() == held;
		held = slots.total_allocated();
		return same;
	};
	gorvane_test::soak(slots, o, 108);
	EXPECT_EQ(slots.total_allocated(), 0u);
	EXPECT_EQ(pages.total_allocated(), 0u);
}

TEST(SlotsDeathTest, a_slot_allocator_destroyed_with_a_slot_out_names_itself_and_its_chunks)
{
	// slots is destroyed before pages, so its own report ends the child. The 65536 bytes are the
	// whole chunk, not the 24-byte slot.
	EXPECT_EXIT(
		{
			PageAllocator pages("pages");
			SlotAllocator slots("leaky_slots", pages, pages.page_size(), ThreadSafety::NOT_SAFE);
			slots.allocate(24, 8);
		},
		::testing::ExitedWithCode(3), "Memory leak in system `leaky_slots`. 65536 bytes leaked.");
}

} // namespace
} // namespace gorvane
