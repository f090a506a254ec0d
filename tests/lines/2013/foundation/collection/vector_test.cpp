/*
 * Checks Vector and the string types beside it: when they allocate, how far they grow, and what
 * survives when an element cannot be made. Growth takes the larger of the count needed and twice
 * the capacity plus ten. The allocators used here count requests, refuse them or merely record
 * their sizes, which lets buffers near 2^32 bytes be tested without the memory. Most expected
 * capacities follow from that growth rule, so changing it means working them out again.
 */
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/hash_set.h"
#include "foundation/collection/pair.h"
#include "foundation/collection/string_stream.h"
#include "foundation/collection/vector.h"

#include "memory_globals_scope.h"
#include "throwing_assertions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace gorvane;
using foundation_2013_test::CountingAllocator;

TEST(Vector2013, a_new_vector_holds_no_buffer)
{
	CountingAllocator a;
	{
		Vector<unsigned> v(a);
		EXPECT_EQ(v.capacity(), 0u);
		EXPECT_EQ(v.begin(), nullptr);
	}
	// Read after the vector is gone, so making and destroying an empty vector are both shown to
	// leave the allocator alone.
	EXPECT_EQ(a.allocations, 0u);
	EXPECT_EQ(a.deallocations, 0u);
}

TEST(Vector2013, push_back_grows_to_twice_plus_ten)
{
	CountingAllocator a;
	Vector<unsigned> v(a);
	std::vector<uint32_t> capacities;
	for (unsigned i = 0; i < 160; ++i) {
		v.push_back(i);
		if (capacities.empty() || capacities.back() != v.capacity())
			capacities.push_back(v.capacity());
	}
	// From 0 the rule gives 10, 30, 70, 150 and 310. The 151st element is the first to need 310,
	// which 160 pushes reach.
	EXPECT_EQ(capacities, (std::vector<uint32_t>{10, 30, 70, 150, 310}));
	for (unsigned i = 0; i < 160; ++i)
		ASSERT_EQ(v[i], i);
}

TEST(Vector2013, resize_and_set_capacity)
{
	CountingAllocator a;
	Vector<float> v(a);
	v.resize(100);
	EXPECT_EQ(v.capacity(), 100u);
	EXPECT_EQ(a.last_size, 100 * sizeof(float));
	EXPECT_EQ(v[99], 0.0f);
	Vector<float> w(a);
	w.set_capacity(30);
	const uint32_t before = a.allocations;
	// 5 elements fit into the reserved 30, so no request may be made.
	w.resize(5);
	EXPECT_EQ(a.allocations, before);
	// A capacity below the size drops the elements beyond it; at 0 the buffer goes too and begin()
	// is null again.
	v.set_capacity(0);
	EXPECT_EQ(v.begin(), nullptr);
	EXPECT_EQ(v.size(), 0u);
	v.resize(0);
	EXPECT_EQ(v.capacity(), 0u);
}

// The value lived in the buffer that growth frees.
TEST(Vector2013, push_back_and_insert_of_an_own_element_survive_growth)
{
	CountingAllocator a;
	Vector<DynamicString> v(a);
	// Ten strings fill the first buffer exactly, so the next push_back must grow while its
	// argument still refers into the old buffer.
	for (int i = 0; i < 10; ++i)
		v.push_back(DynamicString(a, ("text number " + std::to_string(i)).c_str()));
	ASSERT_EQ(v.size(), v.capacity());
	v.push_back(v[3]);
	EXPECT_STREQ(v[10].c_str(), "text number 3");
	// Filling up to 30 makes the following insert grow as well.
	while (v.size() < v.capacity())
		v.push_back(v[0]);
	v.insert(v.begin(), v[7]);
	EXPECT_STREQ(v[0].c_str(), "text number 7");
	EXPECT_STREQ(v[8].c_str(), "text number 7");
	// Now 31 strings lie in a buffer of 70, so nothing grows, but the gap at 2 moves v[5] itself.
	// It held "text number 4", since the insertion at the front had shifted each string by one.
	v.insert(v.begin() + 2, v[5]);
	EXPECT_STREQ(v[2].c_str(), "text number 4");
}

TEST(Vector2013, elements_take_the_vectors_allocator_and_assignment_keeps_its_own)
{
	CountingAllocator a, b;
	{
		Vector<DynamicString> left(a), right(b);
		right.resize(3);
		EXPECT_EQ(&right[0].allocator(), &b);
		right[1] = "one";
		// Assignment copies the texts but not the allocator: the new strings of left are made with
		// a, although their sources use b.
		left = right;
		EXPECT_EQ(&left.allocator(), &a);
		EXPECT_EQ(&left[1].allocator(), &a);
		EXPECT_STREQ(left[1].c_str(), "one");
		// A copy, unlike an assignment, takes over the allocator of its source, and a capacity of
		// just its 3 elements.
		Vector<DynamicString> copy(right);
		EXPECT_EQ(&copy.allocator(), &b);
		EXPECT_EQ(copy.capacity(), 3u);
		left.swap(right);
		EXPECT_EQ(&left.allocator(), &a);
		EXPECT_STREQ(right[1].c_str(), "one");
	}
	// Memory returned to the wrong allocator, after the swap for instance, would upset these
	// counts.
	EXPECT_EQ(a.live(), 0u);
	EXPECT_EQ(b.live(), 0u);
}

namespace {

// An element whose making throws when asked to.
struct Fragile
{
	Fragile() : value(0) {}
	// A negative value asks for the throw, so a test can build good elements first and then fail
	// at a chosen place.
	explicit Fragile(int v) : value(v)
	{
		if (v < 0)
			throw AllocationRefused();
	}
	int value;
};

} // namespace

// An element that cannot be made leaves no gap: the elements after its place move back.
TEST(Vector2013, an_element_whose_making_throws_leaves_the_elements_as_they_were)
{
	CountingAllocator a;
	{
		Vector<Fragile> v(a);
		for (int i = 0; i < 5; ++i)
			v.emplace(v.end(), i);
		// The places run from 0 to 5, where 5 is the end and no element has to move. Every emplace
		// throws, so the size in the condition stays 5.
		for (uint32_t at = 0; at <= v.size(); ++at) {
			EXPECT_THROW(v.emplace(v.begin() + at, -1), AllocationRefused);
			ASSERT_EQ(v.size(), 5u);
			for (int i = 0; i < 5; ++i)
				EXPECT_EQ(v[uint32_t(i)].value, i) << "after a throw at " << at;
		}
	}
	// A default element that cannot be made (a string's first buffer refused).
	struct Refusing : CountingAllocator
	{
		bool refuse = false;
		void *allocate(uint32_t size, uint32_t alignment) override
		{
			if (refuse)
				throw AllocationRefused();
			return CountingAllocator::allocate(size, alignment);
		}
	} r;
	{
		Vector<DynamicString> v(r);
		for (const char *t : {"a", "b", "c"})
			v.push_back(DynamicString(r, t));
		// Three strings lie in a buffer for ten, so the vector itself needs no memory for the
		// insert, and the refused request is the one of the new string.
		r.refuse = true;
		EXPECT_THROW(v.insert(v.begin() + 1), AllocationRefused);
		r.refuse = false;
		ASSERT_EQ(v.size(), 3u);
		EXPECT_STREQ(v[0].c_str(), "a");
		EXPECT_STREQ(v[1].c_str(), "b");
		EXPECT_STREQ(v[2].c_str(), "c");
	}
}

TEST(Vector2013, insert_of_a_range)
{
	CountingAllocator a;
	Vector<unsigned> v(a);
	const unsigned first[] = {1, 2, 5};
	v.insert(v.begin(), first, first + 3);
	const unsigned middle[] = {3, 4};
	// The 5 has to move back by two places, which gives 1, 2, 3, 4, 5.
	v.insert(v.begin() + 2, middle, middle + 2);
	ASSERT_EQ(v.size(), 5u);
	for (unsigned i = 0; i < 5; ++i)
		EXPECT_EQ(v[i], i + 1);
}

// An empty range into an empty vector moved nothing from a null buffer; a range of the vector's own
// elements lived in the buffer that growth frees, and in the part the gap moves.
TEST(Vector2013, insert_of_an_empty_range_and_of_an_own_range)
{
	CountingAllocator a;
	Vector<unsigned> v(a);
	// An array needs at least one element; the range from none to none is still empty.
	const unsigned none[] = {0};
	v.insert(v.begin(), none, none);
	EXPECT_EQ(v.size(), 0u);
	for (unsigned i = 0; i < 10; ++i)
		v.push_back(i);
	ASSERT_EQ(v.size(), v.capacity());
	// The four elements 4 to 7 bring the size to 14, past the capacity of 10, so the source range
	// lies in the buffer being replaced and must be copied before that is freed.
	v.insert(v.begin() + 1, v.begin() + 4, v.begin() + 8);
	const unsigned expected[] = {0, 4, 5, 6, 7, 1, 2, 3, 4, 5, 6, 7, 8, 9};
	ASSERT_EQ(v.size(), 14u);
	for (unsigned i = 0; i < 14; ++i)
		EXPECT_EQ(v[i], expected[i]) << i;
}

namespace {

// Records the sizes asked for and hands out one small block; only vectors that never write an
// element may use it.
class RecordingAllocator : public Allocator
{
public:
	RecordingAllocator() : Allocator(nullptr) {}
	void *allocate(uint32_t size, uint32_t) override
	{
		sizes.push_back(size);
		return block;
	}
	// The block is a member of the allocator, so there is nothing to give back.
	void deallocate(void *) override {}
	std::vector<uint32_t> sizes;
	alignas(16) char block[64];
};

struct Sixteen
{
	uint32_t a, b, c, d;
};

// As a fixture this lets a failed size check come back as text, so several can be tried in one
// test.
typedef foundation_2013_test::ThrowingAssertions VectorSizes2013;

} // namespace

TEST_F(VectorSizes2013, a_buffer_past_32_bits_is_out_of_memory_before_the_allocator_is_asked)
{
	// 2^28 elements of 16 bytes are 2^32 bytes: in 32 bits, a block of 0 bytes.
	RecordingAllocator a;
	Vector<Sixteen> sixteen(a);
	EXPECT_EQ(foundation_2013_test::assertion_text([&] { sixteen.set_capacity(1u << 28); }),
		"Assertion failed: n <= MAX_CAPACITY\n\nout of memory");
	// 0x10000001 elements of 16 bytes are 2^32 + 16 bytes, which would wrap to a request for 16
	// bytes and succeed with far too small a block.
	EXPECT_EQ(foundation_2013_test::assertion_text([&] { sixteen.resize(0x10000001u); }),
		"Assertion failed: n <= MAX_CAPACITY\n\nout of memory");
	Vector<uint64_t> eights(a);
	EXPECT_EQ(foundation_2013_test::assertion_text([&] { eights.reserve(0x20000000u); }),
		"Assertion failed: n <= MAX_CAPACITY\n\nout of memory");
	// No recorded size means that the check came before the request.
	EXPECT_TRUE(a.sizes.empty());
	EXPECT_EQ(sixteen.capacity(), 0u);
	EXPECT_EQ(eights.capacity(), 0u);
}

TEST_F(VectorSizes2013, growth_stops_at_the_largest_buffer_that_fits)
{
	const struct
	{
		uint32_t capacity, wanted;
	} cases[] = {
		{0x0C000000u, 0x0C000001u}, // twice plus ten is past 2^28 elements
		{0x0FFFFFF0u, 0x0FFFFFFFu}, // the wanted count itself is the largest
	};
	for (const auto &c : cases) {
		RecordingAllocator a;
		Vector<Sixteen> v(a);
		v.set_capacity(c.capacity);
		// The vector has a capacity but no elements, so growing copies nothing out of the small
		// block.
		v.grow(c.wanted);
		EXPECT_EQ(v.capacity(), uint32_t(0xFFFFFFFFu / sizeof(Sixteen))) << c.capacity;
		// The second request is 0x0FFFFFFF * 16 = 0xFFFFFFF0 bytes, the largest multiple of 16
		// that 32 bits hold.
		EXPECT_EQ(a.sizes, (std::vector<uint32_t>{c.capacity * 16u, 0xFFFFFFF0u})) << c.capacity;
	}
}

TEST(Vector2013DeathTest, front_and_back_of_an_empty_vector_are_reported)
{
	// Without the throwing fixture a failed assertion ends the process, so the statement runs in a
	// child process whose exit code and message are matched.
	EXPECT_EXIT(
		{
			CountingAllocator *a = new CountingAllocator;
			Vector<unsigned> v(*a);
			v.back();
		},
		testing::ExitedWithCode(1), "Assertion failed: _size > 0");
}

TEST(DynamicString2013, sizes_count_the_terminator)
{
	CountingAllocator a;
	DynamicString empty(a, "");
	EXPECT_EQ(empty.size(), 1u);
	// One byte is needed for the terminator, but the growth rule gives 10. The copy below takes
	// exactly its 4 bytes instead.
	EXPECT_EQ(empty.capacity(), 10u);
	DynamicString abc(a, "abc");
	EXPECT_EQ(abc.size(), 4u);
	EXPECT_EQ(abc.capacity(), 10u);
	DynamicString copy(abc);
	EXPECT_EQ(copy.capacity(), 4u);
	DynamicString grown(a);
	grown = "0123456789abcdef";
	// 16 characters and the terminator need 17 bytes; growing from 10 gives 30.
	EXPECT_EQ(grown.capacity(), 30u);
	EXPECT_STREQ(grown.c_str(), "0123456789abcdef");
	// The source lies inside the string's own buffer, so the assignment must neither free nor
	// overwrite it before it is read.
	grown = grown.c_str() + 10;
	EXPECT_STREQ(grown.c_str(), "abcdef");
	DynamicString sized(12, a);
	EXPECT_EQ(sized.size(), 12u);
	EXPECT_EQ(sized.capacity(), 12u);
}

TEST(StringStream2013, c_str_terminates_without_counting_the_zero)
{
	CountingAllocator a;
	StringStream s(a);
	s << "ab";
	EXPECT_STREQ(s.c_str(), "ab");
	EXPECT_EQ(s.size(), 2u);
	// The next text has to go where c_str() put its zero; if the zero were counted, the text would
	// end after "ab".
	s << "c";
	s << 'd';
	printf(s, "%d-%s", 5, "e");
	EXPECT_STREQ(s.c_str(), "abcd5-e");
	EXPECT_EQ(s.size(), 7u);
}

TEST(StringStream2013, push_of_nothing_from_nowhere_changes_nothing)
{
	CountingAllocator a;
	StringStream s(a);
	s.push(nullptr, 0);
	EXPECT_EQ(s.size(), 0u);
	EXPECT_EQ(s.capacity(), 0u);
	s << "ab";
	// The same call again, now with a buffer and content to leave alone.
	s.push(nullptr, 0);
	EXPECT_EQ(std::string(s.begin(), s.size()), "ab");
}

TEST(StringStream2013, push_grows_as_the_vector_does)
{
	CountingAllocator a;
	StringStream s(a);
	const std::string bytes(300, 'x');
	// Each case: bytes pushed, capacity after (max(needed, 2 * capacity + 10)).
	const struct
	{
		// The sizes run 3, 10, 11, 51, 70, 71, 271. Filling a buffer exactly, as at 10 and 70,
		// must not grow it; one byte more must.
		uint32_t n, capacity;
	} cases[] = {{3, 10}, {7, 10}, {1, 30}, {40, 70}, {19, 70}, {1, 150}, {200, 310}};
	std::string expected;
	for (const auto &c : cases) {
		s.push(bytes.data(), c.n);
		expected.append(bytes, 0, c.n);
		EXPECT_EQ(s.capacity(), c.capacity) << c.n;
	}
	EXPECT_EQ(std::string(s.begin(), s.size()), expected);
}

// The layouts the 32-bit line was written for: a vector is four words, a Map entry of a polygon's
// triangle list 20 bytes, a hash-set node of a pointer 8.
TEST(Layout2013, the_32_bit_figures_hold_in_the_32_bit_build)
{
	if (sizeof(void *) != 4)
		GTEST_SKIP() << "64-bit build: the figures follow from sizeof";
	EXPECT_EQ(sizeof(Vector<unsigned>), 16u);
	EXPECT_EQ(sizeof(DynamicString), 16u);
	// A key of 4 bytes and the vector's 16, with no padding between them.
	EXPECT_EQ(sizeof(Pair<unsigned, Vector<unsigned>>), 20u);
	EXPECT_EQ(sizeof(HashSetNode<void *>), 8u);
}
