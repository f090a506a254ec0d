/*
 * Checks that a Buffer is a plain pointer and length, and that the buffer functions copy their
 * sources into new blocks of the allocator they are given. Sources live in one TestAllocator and
 * results in another, so ownership shows which one was used. The results do not free themselves:
 * the tests hand each block back to its allocator.
 */
#include "foundation/collection/buffer.h"

#include "foundation/collection/array.h"
#include "foundation/collection/string_stream.h"
#include "support/test_allocator.h"
#include "test_support/literal_pattern.h"

#include <gtest/gtest.h>

#include <string>

using namespace gorvane;
using gorvane_test::TestAllocator;
using test_support::library_assertion_pattern;

namespace {

// Stops at the zero byte and does not store it, so the array holds exactly the visible characters:
// "ab" gives two elements.
Array<char> array_of(Allocator &a, const char *bytes)
{
	Array<char> array(a);
	for (const char *p = bytes; *p; ++p)
		array.push_back(*p);
	return array;
}

TEST(Buffer, describes_a_range_without_owning_it)
{
	const Buffer empty;
	EXPECT_EQ(empty.data, nullptr);
	EXPECT_EQ(empty.len, 0u);
	char bytes[3] = {1, 2, 3};
	const Buffer b(bytes, 3);
	EXPECT_EQ(b.data, bytes);
	EXPECT_EQ(b.len, 3u);
}

TEST(Buffer, copies_land_in_new_blocks_of_the_allocator)
{
	TestAllocator a, b;
	const Array<char> first = array_of(a, "ab"), second = array_of(a, "c");
	const Buffer joined = buffer::concat(b, first, second);
	// The result has no terminator, so the text is built from data and len instead of being read
	// as a C string.
	EXPECT_EQ(std::string(joined.data, joined.len), "abc");

	const Buffer copied = buffer::copy(b, joined);
	EXPECT_NE(copied.data, joined.data);
	EXPECT_EQ(std::string(copied.data, copied.len), "abc");

	const Buffer from_array = buffer::from_array(b, first);
	EXPECT_EQ(std::string(from_array.data, from_array.len), "ab");

	StringStream s(a);
	s << "xyz";
	const Buffer from_stream = buffer::from_stream(b, s);
	EXPECT_EQ(from_stream.len, 3u);
	EXPECT_EQ(b.allocated_size(from_stream.data), 3u); // no terminator copied
	EXPECT_EQ(std::string(from_stream.data, 3), "xyz");

	for (const Buffer *buf : {&joined, &copied, &from_array, &from_stream}) {
		EXPECT_TRUE(b.owns(buf->data));
		b.deallocate(buf->data);
	}
	EXPECT_EQ(b.total_allocated(), 0u);
	// These are char copies, yet their blocks are requested with the same minimum alignment of 4
	// that the containers use.
	for (uint32_t align : b.alignments)
		EXPECT_EQ(align, 4u);
}

TEST(Buffer, empty_sources_give_empty_buffers)
{
	TestAllocator a;
	const Array<char> empty(a);
	const Buffer b = buffer::from_array(a, empty);
	EXPECT_EQ(b.len, 0u);
	// data goes back to the allocator even for a zero length, and the test makes no claim about
	// whether it is null.
	a.deallocate(b.data);
	const Buffer c = buffer::copy(a, Buffer());
	EXPECT_EQ(c.len, 0u);
	a.deallocate(c.data);
}

TEST(BufferDeathTest, concat_of_two_empty_arrays_asserts)
{
	TestAllocator a;
	const Array<char> empty(a);
	// Unlike the single-source copies, concat requires at least one byte in total.
	EXPECT_EXIT(buffer::concat(a, empty, empty), ::testing::ExitedWithCode(1),
		library_assertion_pattern("Assertion failed", "result.len > 0", "buffer.cpp"));
}

} // namespace
