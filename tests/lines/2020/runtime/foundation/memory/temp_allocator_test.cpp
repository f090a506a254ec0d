/*
 * Checks how a TempAllocator serves blocks from its inline buffer first and from the thread's
 * TempPool once they no longer fit. Going to the pool takes an id, and the pool's pages are
 * released when the allocator that took them is destroyed, so the tests use nested scopes to set
 * that order. The pool's page lists and id counter are read directly. Two further tests cover
 * TempPoolAllocator's cleanup and the frame allocator of a thread that has none.
 */
#include <gtest/gtest.h>

#include "foundation/memory/memory_utilities.h"
#include "foundation/memory/page_allocator.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/thread/thread_manager.h"
#include "support/memory_globals_fixture.h"

namespace gorvane {
namespace {

using gorvane_test::report_text;

class Temp : public gorvane_test::MemoryGlobals
{
protected:
	TempPool &pool() { return memory_globals::thread_pool(); }
};

TEST_F(Temp, the_inline_buffer_serves_what_fits_and_the_pool_the_rest)
{
	TempAllocator<256> ta;
	// Fills the inline buffer exactly, so even the single byte asked for next has to come from the
	// pool.
	char *inline_block = static_cast<char *>(ta.allocate(256, 4));
	EXPECT_FALSE(ta.took_id());
	char *pooled = static_cast<char *>(ta.allocate(1, 4));
	EXPECT_TRUE(ta.took_id());
	EXPECT_TRUE(pooled < inline_block || pooled >= inline_block + 256);
	EXPECT_EQ(ta.deallocate(pooled), 0u);
	TempAllocator<256> other;
	other.allocate(257, 4);
	EXPECT_TRUE(other.took_id());
}

TEST_F(Temp, alignments_below_4_are_treated_as_4)
{
	TempAllocator<256> ta;
	char *a = static_cast<char *>(ta.allocate(1, 1));
	char *b = static_cast<char *>(ta.allocate(1, 2));
	// The second block starts at offset 4, not at 2 as its own alignment would allow.
	EXPECT_EQ(b - a, 4);
}

// Every alignment up to a page, after a 4-byte block has moved the cursor off any boundary, from
// the inline buffer when the padding leaves room and from the pool's pages otherwise.
template <uint32_t N> void expect_aligned_blocks()
{
	for (uint32_t align = 4; align <= 4096; align *= 2) {
		TempAllocator<N> ta;
		const char *begin = reinterpret_cast<const char *>(&ta);
		const char *end = begin + sizeof(ta);
		ta.allocate(4, 4);
		// After the 4-byte block, N bytes can never fit inline, while 8 bytes may, depending on
		// the padding that the alignment needs.
		for (const uint64_t size : {uint64_t(8), uint64_t(N), uint64_t(3 * 4096)}) {
			const char *p = static_cast<const char *>(ta.allocate(size, align));
			EXPECT_TRUE(memory_utilities::is_aligned(p, align)) << N << " " << align << " " << size;
			if (size == N) {
				EXPECT_TRUE(p < begin || p >= end) << "does not fit after the first block";
			}
		}
		char *p = static_cast<char *>(ta.allocate(1, align));
		EXPECT_TRUE(memory_utilities::is_aligned(p, align)) << N << " " << align;
		*p = 1;
	}
	TempAllocator<N> small;
	const char *begin = reinterpret_cast<const char *>(&small);
	// Padding to 64 takes at most 63 bytes, so these 8 end within 71 bytes, inside even the
	// smallest buffer tested.
	const char *p = static_cast<const char *>(small.allocate(8, 64));
	EXPECT_TRUE(memory_utilities::is_aligned(p, 64));
	EXPECT_TRUE(p >= begin && p + 8 <= begin + sizeof(small)) << "fits inline";
	EXPECT_FALSE(small.took_id());
}

TEST_F(Temp, every_alignment_up_to_a_page_is_met_inline_and_from_the_pool)
{
	expect_aligned_blocks<256>();
	expect_aligned_blocks<512>();
	expect_aligned_blocks<2048>();
	expect_aligned_blocks<4096>();
	expect_aligned_blocks<16384>();
}

TEST_F(Temp, nested_allocators_release_only_their_own_pages_and_keep_one_for_reuse)
{
	TempPool &p = pool();
	{
		TempAllocator<256> outer;
		outer.allocate(1000, 4);
		{
			TempAllocator<256> inner;
			// Too large for what is left of the outer allocator's page, so the pool holds two
			// pages until inner is destroyed.
			inner.allocate(0x20000, 4); // a page of its own
			EXPECT_EQ(p._pages.size(), 2u);
		}
		EXPECT_EQ(p._pages.size(), 1u);
	}
	EXPECT_TRUE(p._pages.empty());
	// Both pages have left use but only one is kept; the address noted here shows that the third
	// allocator gets that same memory.
	ASSERT_EQ(p._kept_pages.size(), 1u);
	char *kept = p._kept_pages[0].data;
	TempAllocator<256> third;
	third.allocate(1000, 4);
	EXPECT_EQ(p._pages[0].data, kept);
	EXPECT_TRUE(p._kept_pages.empty());
}

TEST_F(Temp, ids_wrap_and_keep_their_order_across_the_wrap)
{
	EXPECT_TRUE(TempPool::is_later(1, 0));
	// Order follows the wrapping distance: 0 comes two steps after 0xfffffffe, so it is the later
	// one although it is smaller.
	EXPECT_TRUE(TempPool::is_later(0, 0xfffffffeu));
	EXPECT_FALSE(TempPool::is_later(0xfffffffeu, 0));
	TempPool &p = pool();
	// Starts the counter just below the wrap: the first allocator gets 0xfffffffe, the second gets
	// 0, and 0xffffffff is passed over.
	p._next_id = 0xfffffffeu;
	TempAllocator<256> a;
	a.allocate(1000, 4);
	TempAllocator<256> b;
	b.allocate(1000, 4);
	EXPECT_EQ(p._ids[0], 0xfffffffeu);
	EXPECT_EQ(p._ids[1], 0u);
	EXPECT_EQ(p._next_id, 1u);
}

TEST_F(Temp, a_temp_pool_allocator_frees_its_live_blocks_when_destroyed)
{
	Allocator &backing = memory_globals::default_allocator();
	// The count is compared after the inner scope, once the destructor has freed the two live
	// blocks. The third, already freed by hand, must not be given back again.
	const uint64_t before = backing.used_size();
	{
		TempPoolAllocator tpa(backing);
		tpa.allocate(100, 8);
		tpa.allocate(2000, 8);
		void *freed = tpa.allocate(30, 8);
		tpa.deallocate(freed);
	}
	EXPECT_EQ(backing.used_size(), before);
}

TEST_F(Temp, a_thread_without_a_frame_allocator_asserts_when_asked_for_it)
{
	// This accessor answers null quietly, while the get_ variant asserts on the same state.
	EXPECT_EQ(threads::frame_thread_allocator(), nullptr);
	const std::string text = report_text([] { threads::get_frame_thread_allocator(); });
	EXPECT_NE(text.find("`thread_allocator != nullptr`"), std::string::npos) << text;
}

} // namespace
} // namespace gorvane
