/*
 * Checks how Array and Vector grow, shrink and place their blocks, and which allocator their
 * contents end up in. The typed tests run once for each container over uint64_t; the later ones
 * cover what differs, mainly Vector elements that own memory. A TestAllocator records blocks,
 * alignments and freed pointers, and the tests read those records after driving a container. It is
 * declared before the container that uses it, so it is still alive when the container's destructor
 * runs.
 */
#include "foundation/collection/array.h"
#include "foundation/collection/vector.h"

#include "support/owned_text.h"
#include "support/test_allocator.h"
#include "test_support/literal_pattern.h"

#include <gtest/gtest.h>

using namespace gorvane;
using gorvane_test::OwnedText;
using gorvane_test::TestAllocator;

// Array and Vector share the growth and block rules; typed tests run both.
template <class C> class Sequence : public ::testing::Test
{
protected:
	TestAllocator allocator;
};
typedef ::testing::Types<Array<uint64_t>, Vector<uint64_t>> SequenceTypes;
TYPED_TEST_SUITE(Sequence, SequenceTypes);

TYPED_TEST(Sequence, new_container_is_empty_and_blockless)
{
	{
		TypeParam c(this->allocator);
		EXPECT_EQ(c.size(), 0u);
		EXPECT_EQ(c.capacity(), 0u);
		EXPECT_EQ(c.begin(), nullptr);
		EXPECT_TRUE(c.empty());
	}
	// Read after the inner scope closes, so the destructor of a blockless container is covered
	// too.
	EXPECT_EQ(this->allocator.allocs + this->allocator.deallocs, 0);
}

TYPED_TEST(Sequence, grows_to_twice_plus_ten)
{
	TypeParam c(this->allocator);
	// A full block of capacity c is replaced by one of 2c + 10. Sizes 1, 11, 31 and 71 below are
	// the pushes that found the block full.
	const uint32_t expected[] = {10, 30, 70, 150};
	uint32_t step = 0;
	for (uint64_t i = 0; i < 150; ++i) {
		c.push_back(i);
		if (c.size() == 1 || c.size() == 11 || c.size() == 31 || c.size() == 71) {
			EXPECT_EQ(c.capacity(), expected[step++]) << "after " << c.size();
		}
	}
	for (uint64_t i = 0; i < 150; ++i)
		EXPECT_EQ(c[uint32_t(i)], i);
	// The first growth hands the null old block to dealloc.
	ASSERT_FALSE(this->allocator.dealloc_args.empty());
	EXPECT_EQ(this->allocator.dealloc_args[0], nullptr);
}

TYPED_TEST(Sequence, reserve_and_resize_capacities)
{
	struct Case
	{
		uint32_t start_capacity;
		bool resize;
		uint32_t n;
		uint32_t capacity;
	};
	// When a larger block is needed, the capacity becomes the greater of n and twice the old one
	// plus ten. From 10, resize to 25 gives 30 but resize to 100 gives exactly 100; a request that
	// already fits changes nothing.
	const Case cases[] = {
		{0, false, 5, 10},
		{0, false, 50, 50},
		{10, false, 7, 10},
		{10, true, 25, 30},
		{10, true, 100, 100},
		{10, true, 4, 10},
	};
	for (const Case &k : cases) {
		TypeParam c(this->allocator);
		if (k.start_capacity)
			c.set_capacity(k.start_capacity);
		if (k.resize)
			c.resize(k.n);
		else
			c.reserve(k.n);
		EXPECT_EQ(c.capacity(), k.capacity)
			<< k.start_capacity << (k.resize ? " resize " : " reserve ") << k.n;
	}
}

TYPED_TEST(Sequence, blocks_are_at_least_four_aligned)
{
	Array<char> chars(this->allocator);
	chars.push_back('x');
	TypeParam words(this->allocator);
	words.push_back(1);
	// char needs alignment 1 but its block is requested with 4, while uint64_t keeps its own 8.
	// The indexes rely on chars allocating before words.
	EXPECT_EQ(this->allocator.alignments.at(0), 4u);
	EXPECT_EQ(this->allocator.alignments.at(1), 8u);
}

TYPED_TEST(Sequence, push_back_of_own_element_at_full_capacity)
{
	TypeParam c(this->allocator);
	for (uint64_t i = 0; i < 10; ++i)
		c.push_back(0x1234567800 + i);
	ASSERT_EQ(c.size(), c.capacity());
	// The argument refers into the block this push replaces, so its value must be taken before
	// that block is given up. The next push has spare room, with 11 of 30 slots used.
	c.push_back(c[0]);
	c.push_back(c[9]);
	EXPECT_EQ(c[10], 0x1234567800u);
	EXPECT_EQ(c[11], 0x1234567809u);
}

TYPED_TEST(Sequence, erase_moves_later_elements_down)
{
	TypeParam c(this->allocator);
	for (uint64_t i = 0; i < 5; ++i)
		c.push_back(i);
	// The returned position now holds the element after the erased one: 0 1 2 3 4 has become 0 2 3
	// 4.
	EXPECT_EQ(c.erase(c.begin() + 1), c.begin() + 1);
	ASSERT_EQ(c.size(), 4u);
	EXPECT_EQ(c[1], 2u);
	EXPECT_EQ(c[3], 4u);
	c.erase(c.begin() + 3);
	EXPECT_EQ(c.size(), 3u);
}

TYPED_TEST(Sequence, clear_keeps_the_block_and_set_capacity_zero_frees_it)
{
	TypeParam c(this->allocator);
	c.resize(3);
	c.clear();
	EXPECT_EQ(c.capacity(), 10u);
	c.set_capacity(0);
	EXPECT_EQ(c.begin(), nullptr);
	EXPECT_EQ(this->allocator.total_allocated(), 0u);
}

TEST(ArrayDeathTest, index_out_of_bounds)
{
	TestAllocator a;
	Array<int> c(a);
	c.resize(5);
	// The statement runs in a child process, so c is unchanged here and serves the next check.
	EXPECT_EXIT(c[5], ::testing::ExitedWithCode(1),
		"Array index out of bounds 5 >= 5\n\nAssertion failed `i < _size`");
	EXPECT_EXIT(c.erase(c.end()), ::testing::ExitedWithCode(1),
		"Trying to remove outside array\\.\n\nAssertion failed `pos >= begin\\(\\) && pos < end\\(\\)`");
}

TEST(VectorDeathTest, index_front_back_and_erase)
{
	TestAllocator a;
	Vector<int> c(a);
	EXPECT_EXIT(c.front(), ::testing::ExitedWithCode(1), "Assertion failed\n\nAssertion failed `_size > 0`");
	EXPECT_EXIT(c.back(), ::testing::ExitedWithCode(1), "Assertion failed `_size > 0`");
	c.resize(2);
	EXPECT_EXIT(c[7], ::testing::ExitedWithCode(1), "Vector index out of bounds 7 >= 2");
	EXPECT_EXIT(c.erase(c.begin() + 2), ::testing::ExitedWithCode(1), "Trying to remove outside vector\\.");
}

TEST(Array, copy_takes_source_allocator_with_capacity_of_its_size)
{
	TestAllocator a, b;
	Array<int> source(a);
	for (int i = 0; i < 3; ++i)
		source.push_back(i * 7);
	Array<int> copy(source);
	// Copy construction adopts the source's allocator and allocates for its 3 elements, not for
	// its capacity of 10. The assignment below keeps the target's own allocator instead.
	EXPECT_EQ(&copy.allocator(), &a);
	EXPECT_EQ(copy.capacity(), 3u);
	EXPECT_EQ(copy[2], 14);

	Array<int> target(b);
	target = source;
	EXPECT_EQ(&target.allocator(), &b);
	EXPECT_TRUE(b.owns(target.begin()));
	EXPECT_EQ(target.size(), 3u);
	EXPECT_EQ(target[1], 7);
}

TEST(Vector, new_elements_belong_to_the_vector_allocator)
{
	TestAllocator a, b;
	OwnedText from_b(b, "from b");
	Vector<OwnedText> texts(a);
	for (int i = 0; i < 12; ++i)
		texts.push_back(from_b);
	texts.insert(texts.begin(), from_b);
	texts.resize(15);
	for (OwnedText &t : texts) {
		EXPECT_EQ(t.allocator, &a);
		// The 13 texts so far are followed by two default elements from resize, whose text may be
		// null, so ownership is checked just where a text exists.
		if (t.text) {
			EXPECT_TRUE(a.owns(t.text));
		}
	}
	EXPECT_STREQ(texts[0].c_str(), "from b");
	EXPECT_STREQ(texts[14].c_str(), "");
}

TEST(Vector, assignment_rehomes_every_element)
{
	TestAllocator a, b;
	Vector<OwnedText> source(b);
	source.push_back(OwnedText(b, "one"));
	source.push_back(OwnedText(b, "two"));
	{
		Vector<OwnedText> target(a);
		target = source;
		ASSERT_EQ(target.size(), 2u);
		EXPECT_STREQ(target[1].c_str(), "two");
		EXPECT_TRUE(a.owns(target[1].text));
	}
	EXPECT_EQ(a.total_allocated(), 0u);
}

TEST(Vector, shrinking_destroys_from_the_last_element_down)
{
	TestAllocator a;
	Vector<OwnedText> v(a);
	for (const char *s : {"0", "1", "2", "3", "4"})
		v.push_back(OwnedText(a, s));
	// The log is static and shared by the OwnedText objects, so entries from the temporaries used
	// while filling are dropped first.
	OwnedText::destruction_log.clear();
	v.set_capacity(3);
	EXPECT_EQ(OwnedText::destruction_log, "4,3,");
	EXPECT_EQ(v.capacity(), 3u);
	EXPECT_STREQ(v[2].c_str(), "2");
}

TEST(Vector, pop_back_does_not_destroy)
{
	TestAllocator a;
	Vector<OwnedText> v(a);
	v.push_back(OwnedText(a, "kept"));
	OwnedText::destruction_log.clear();
	OwnedText *last = &v.back();
	v.pop_back();
	EXPECT_EQ(OwnedText::destruction_log, "");
	// pop_back left the object alive in its slot, so the test must destroy it by hand to give its
	// text back.
	last->~OwnedText();
}

TEST(Vector, insert_of_own_element_at_full_and_spare_capacity)
{
	TestAllocator a;
	struct Case
	{
		uint32_t at, from;
	};
	// Inserting shifts elements up, so a source at or after the insertion point moves while it is
	// being copied. With {0, 9} it goes from slot 9 to 10, with {3, 1} it stays put, and in the
	// last two it sits exactly at the insertion point.
	for (Case k : {Case{0, 9}, Case{3, 1}, Case{9, 9}, Case{0, 0}}) {
		for (uint32_t spare : {0u, 5u}) {
			Vector<OwnedText> v(a);
			// The container is empty, so this gives exactly 10 or 15 slots: the insert either has
			// to replace the block or shifts within it.
			v.reserve(10 + spare);
			for (int i = 0; i < 10; ++i)
				v.push_back(OwnedText(a, std::to_string(i).c_str()));
			v.insert(v.begin() + k.at, v[k.from]);
			ASSERT_EQ(v.size(), 11u);
			EXPECT_STREQ(v[k.at].c_str(), std::to_string(k.from).c_str())
				<< k.at << " " << k.from << " " << spare;
		}
	}
	EXPECT_EQ(a.total_allocated(), 0u);
}

TEST(Vector, static_vector_takes_its_allocator_late)
{
	TestAllocator a;
	Vector<int> v;
	EXPECT_EQ(v.capacity(), 0u);
	// The default constructor takes no allocator, so one is set before the first push needs a
	// block.
	v.set_allocator(a);
	v.push_back(3);
	EXPECT_EQ(&v.allocator(), &a);
	EXPECT_EQ(v[0], 3);
}
