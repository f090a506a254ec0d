/*
 * Checks how PluginArray grows, shrinks, moves its elements and gives memory back. Each test hands
 * the array a recording allocator, works on the array, and then compares its contents and capacity
 * or the allocator's records. The allocator can also be told to run dry, which shows what the
 * array keeps when growth fails. Tests that look for leaks end the array's scope before they read
 * the count of live blocks.
 */
#include "plugin_array.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

using plugins::PluginArray;

// Records every call so tests can see the blocks the array hands back.
struct RecordingAllocator final : plugins::PluginAllocator
{
	// Null blocks are recorded too, so a test can tell a null handed back from no call at all.
	std::vector<void *> freed;
	std::vector<uint32_t> alignments;
	// Blocks handed out and not yet returned; 0 at the end means nothing leaked.
	int live = 0;
	int fail_after = -1; // allocations left before one fails; -1 never

	void *allocate(uint64_t size, uint32_t alignment) override
	{
		if (fail_after == 0)
			return nullptr;
		if (fail_after > 0)
			--fail_after;
		alignments.push_back(alignment);
		++live;
		// aligned_alloc wants a size that is a multiple of the alignment, so 40 bytes become 48.
		// Rounding to 16 covers alignments up to 16.
		return std::aligned_alloc(alignment < 8 ? 8 : alignment, (size + 15) / 16 * 16);
	}
	void deallocate(void *block) override
	{
		freed.push_back(block);
		if (block)
			--live;
		std::free(block);
	}
};

TEST(PluginArray, first_growth_gives_ten_and_hands_back_a_null_block)
{
	RecordingAllocator allocator;
	{
		// The inner scope destroys the array before the live count is read.
		PluginArray<uint32_t> array(&allocator);
		ASSERT_TRUE(array.push_back(7));
		EXPECT_EQ(array.capacity(), 10u);
		ASSERT_EQ(allocator.freed.size(), 1u);
		EXPECT_EQ(allocator.freed[0], nullptr);
		EXPECT_EQ(allocator.alignments[0], 4u);
	}
	EXPECT_EQ(allocator.live, 0);
}

TEST(PluginArray, full_array_of_ten_grows_to_thirty_keeping_elements)
{
	RecordingAllocator allocator;
	PluginArray<uint32_t> array(&allocator);
	// Ten elements fill the first block; the eleventh forces the growth from 10 to 30, and the old
	// values must be carried over.
	for (uint32_t i = 0; i < 11; ++i)
		ASSERT_TRUE(array.push_back(i * 3));
	EXPECT_EQ(array.capacity(), 30u);
	for (uint32_t i = 0; i < 11; ++i)
		EXPECT_EQ(array[i], i * 3);
}

TEST(PluginArray, set_capacity_to_the_current_capacity_does_nothing)
{
	RecordingAllocator allocator;
	PluginArray<uint32_t> array(&allocator);
	array.set_capacity(5);
	// Allocations and frees are added together, so either kind of call would change the total.
	size_t calls = allocator.alignments.size() + allocator.freed.size();
	EXPECT_TRUE(array.set_capacity(5));
	EXPECT_EQ(allocator.alignments.size() + allocator.freed.size(), calls);
}

TEST(PluginArray, set_capacity_below_the_size_cuts_the_array)
{
	RecordingAllocator allocator;
	PluginArray<uint32_t> array(&allocator);
	for (uint32_t i = 0; i < 6; ++i)
		array.push_back(i);
	array.set_capacity(3);
	EXPECT_EQ(array.size(), 3u);
	EXPECT_EQ(array[2], 2u);
}

TEST(PluginArray, push_back_of_its_own_element_survives_growth)
{
	RecordingAllocator allocator;
	PluginArray<uint64_t> array(&allocator);
	for (uint64_t i = 0; i < 10; ++i)
		array.push_back(i + 100);
	ASSERT_EQ(array.capacity(), 10u);
	// The array is full, so this push must grow while its argument names an element of the block
	// being replaced. Element 3 holds 3 + 100 = 103, and that value must survive.
	array.push_back(array[3]);
	EXPECT_EQ(array[10], 103u);
}

TEST(PluginArray, insert_moves_the_tail_up)
{
	RecordingAllocator allocator;
	PluginArray<uint32_t> array(&allocator);
	for (uint32_t v : {1u, 2u, 5u})
		array.push_back(v);
	const uint32_t middle[] = {3, 4};
	// Inserting before index 2 shifts the 5 up by two places, turning 1 2 5 into 1 2 3 4 5.
	ASSERT_TRUE(array.insert(2, middle, middle + 2));
	ASSERT_EQ(array.size(), 5u);
	for (uint32_t i = 0; i < 5; ++i)
		EXPECT_EQ(array[i], i + 1);
}

TEST(PluginArray, release_of_an_empty_array_does_nothing)
{
	RecordingAllocator allocator;
	PluginArray<uint32_t> array(&allocator);
	array.release();
	EXPECT_TRUE(allocator.freed.empty());
}

TEST(PluginArray, out_of_memory_leaves_the_array_as_it_was)
{
	RecordingAllocator allocator;
	PluginArray<uint32_t> array(&allocator);
	for (uint32_t i = 0; i < 10; ++i)
		array.push_back(i);
	// From here on each allocation fails. Size and capacity are both 10, so both forms of
	// push_back and the resize need a new block and must report failure without touching the old
	// one.
	allocator.fail_after = 0;
	EXPECT_FALSE(array.push_back(99));
	EXPECT_EQ(array.push_back(), nullptr);
	EXPECT_FALSE(array.resize(50));
	EXPECT_EQ(array.size(), 10u);
	EXPECT_EQ(array.capacity(), 10u);
	EXPECT_EQ(array[9], 9u);
}

TEST(PluginArray, array_of_arrays_makes_inner_arrays_and_releases_them)
{
	RecordingAllocator allocator;
	{
		PluginArray<PluginArray<uint64_t>> outer(&allocator);
		ASSERT_TRUE(outer.resize(4));
		EXPECT_EQ(allocator.alignments.back(), 8u);
		for (uint32_t i = 0; i < 4; ++i) {
			EXPECT_EQ(outer[i].size(), 0u);
			// Inner arrays take over the outer array's allocator, so they can grow without being
			// set up one by one.
			EXPECT_EQ(outer[i].allocator(), &allocator);
		}
		outer[1].push_back(11);
		outer[3].push_back(33);
		for (int i = 0; i < 20; ++i)
			outer.push_back(); // moves the inner arrays
		EXPECT_EQ(outer[1][0], 11u);
		EXPECT_EQ(outer[3][0], 33u);
		outer.resize(2); // releases inner array 3
		EXPECT_EQ(outer[1][0], 11u);
	}
	EXPECT_EQ(allocator.live, 0);
}

} // namespace
