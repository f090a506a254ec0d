/*
 * Tests how StringStream keeps its text unterminated, adds the terminator when c_str() is called,
 * and grows by doubling its capacity plus 10. The streams sit on temporary allocators so that
 * capacities can be compared exactly.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "foundation/collection/string_stream.h"
#include "foundation/memory/temp_allocator.h"
#include "support/memory_globals_fixture.h"

namespace gorvane {
namespace {

class StringStreams : public gorvane_test::MemoryGlobals
{};

TEST_F(StringStreams, text_is_held_without_a_terminator_until_asked_for)
{
	// A temporary allocator reports no usable size, so capacities follow the growth rule exactly.
	TempAllocator<256> ta;
	StringStream s(ta);
	s << "Exporting Node: " << DynamicString(ta, "box") << "\n";
	EXPECT_EQ(s.size(), 20u);
	EXPECT_EQ(s.data().capacity(), 42u); // 16 for the first text, then 2 * 16 + 10
	EXPECT_EQ(std::strcmp(s.c_str(), "Exporting Node: box\n"), 0);
	EXPECT_EQ(s.size(), 20u);
	s << "x";
	EXPECT_EQ(std::strcmp(s.c_str(), "Exporting Node: box\nx"), 0);
}

TEST_F(StringStreams, terminating_a_full_text_grows_it_and_clearing_keeps_the_storage)
{
	TempAllocator<256> ta;
	StringStream s(ta);
	s << "0123456789";
	// Ten characters fill the first block exactly. The terminator c_str() writes is an eleventh
	// byte, so the capacity becomes 2 * 10 + 10 = 30.
	EXPECT_EQ(s.data().capacity(), 10u);
	EXPECT_EQ(std::strcmp(s.c_str(), "0123456789"), 0);
	EXPECT_EQ(s.data().capacity(), 30u);
	s.clear();
	EXPECT_TRUE(s.empty());
	EXPECT_EQ(s.data().capacity(), 30u);
	EXPECT_EQ(std::strcmp(s.c_str(), ""), 0);
}

TEST_F(StringStreams, appending_a_part_of_itself_survives_the_growth)
{
	TempAllocator<256> ta;
	StringStream s(ta);
	s << "abcdefghij";
	// The source lies in the stream's own storage, and the first byte appended replaces the
	// terminator that ends it. The length, five here, must therefore be known before copying
	// starts.
	s << s.c_str() + 5;
	EXPECT_EQ(std::strcmp(s.c_str(), "abcdefghijfghij"), 0);
}

} // namespace
} // namespace gorvane
