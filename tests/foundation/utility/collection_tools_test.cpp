/*
 * Tests removing an element by overwriting it with the last one, by index or by pointer, and
 * comparing C strings. The containers take memory from a TestAllocator declared before them, so
 * they are destroyed while it still exists.
 */
#include "foundation/utility/collection_tools.h"

#include "foundation/collection/array.h"
#include "foundation/collection/vector.h"

#include "support/test_allocator.h"

#include <gtest/gtest.h>

#include <string>

using namespace gorvane;
using gorvane_test::TestAllocator;

namespace {

std::string letters(const Array<char> &v) { return std::string(v.begin(), v.end()); }

} // namespace

TEST(SwapErase, moves_the_last_element_into_place)
{
	struct Case
	{
		unsigned index;
		const char *after;
	};
	TestAllocator a;
	for (Case k : {Case{0, "cb"}, Case{1, "ac"}, Case{2, "ab"}}) {
		Array<char> v(a);
		for (char c : std::string("abc"))
			v.push_back(c);
		// Order is not kept: at index 0 the 'c' replaces 'a' and the array shrinks to "cb", while
		// index 2 is the last element itself.
		swap_erase(v, k.index);
		EXPECT_EQ(letters(v), k.after) << k.index;
	}
}

TEST(SwapErase, works_on_vectors_by_pointer)
{
	TestAllocator a;
	Vector<int> v(a);
	for (int i : {10, 20, 30, 40})
		v.push_back(i);
	swap_erase(v, v.begin() + 1);
	ASSERT_EQ(v.size(), 3u);
	EXPECT_EQ(v[1], 40);
}

TEST(SwapEraseDeathTest, position_outside_the_array)
{
	TestAllocator a;
	Array<char> v(a);
	for (char c : std::string("abc"))
		v.push_back(c);
	// Index 3 equals the size, so it is the first one refused. The statement runs in a child
	// process, which leaves v unchanged here.
	EXPECT_EXIT(swap_erase(v, 3u), ::testing::ExitedWithCode(1), "Assertion failed `i < v\\.size\\(\\)`");
	EXPECT_EXIT(swap_erase(v, v.end()), ::testing::ExitedWithCode(1),
		"Assertion failed `v\\.begin\\(\\) <= it && it < v\\.end\\(\\)`");
}

TEST(CStrEquals, matches_exactly)
{
	struct Case
	{
		const char *text;
		bool matches;
	};
	CStrEquals reboot("reboot");
	for (Case k : {Case{"reboot", true}, Case{"Reboot", false}, Case{"rebooted", false}, Case{"", false}})
		EXPECT_EQ(reboot(k.text), k.matches) << k.text;
	EXPECT_TRUE(CStrEquals()(""));
}
