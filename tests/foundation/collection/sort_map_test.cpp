/*
 * Walks SortMap through the order of calls it needs: insert takes keys in any order, sort puts
 * them in ascending order, and lookups and remove come after that. A map with nothing in it
 * already counts as sorted. The last test breaks the rules on purpose and expects the process to
 * exit with code 1.
 */
#include "foundation/collection/sort_map.h"

#include "support/test_allocator.h"

#include <gtest/gtest.h>

using namespace gorvane;
using gorvane_test::TestAllocator;

namespace {

struct Receiver
{
	int id;
	void *user;
};

} // namespace

TEST(SortMap, new_map_is_sorted_and_finds_nothing)
{
	TestAllocator a;
	SortMap<uint64_t, int> m(a);
	EXPECT_EQ(m.find(3), m.end());
	EXPECT_FALSE(m.has(3));
	EXPECT_EQ(m.get(3, -1), -1);
}

TEST(SortMap, sort_orders_and_lookups_bisect)
{
	TestAllocator a;
	SortMap<uint64_t, Receiver> m(a);
	for (uint64_t key : {30u, 10u, 20u, 50u, 40u})
		m.insert(key, Receiver{int(key), nullptr});
	m.sort();
	// Zero works as a start because the smallest key is 10, and the strict comparison rejects
	// repeated keys too.
	uint64_t previous = 0;
	for (const auto &pair : m) {
		EXPECT_LT(previous, pair.first);
		previous = pair.first;
	}
	for (uint64_t key : {10u, 20u, 30u, 40u, 50u}) {
		ASSERT_TRUE(m.has(key));
		EXPECT_EQ(m.find(key)->second.id, int(key));
	}
	EXPECT_FALSE(m.has(35));
	Receiver none{-1, nullptr};
	EXPECT_EQ(m.get(35, none).id, -1);
}

TEST(SortMap, remove_keeps_the_order)
{
	TestAllocator a;
	SortMap<uint64_t, int> m(a);
	for (uint64_t key : {3u, 1u, 2u, 5u, 4u})
		m.insert(key, int(key) * 10);
	m.sort();
	m.remove(3);
	EXPECT_EQ(m.size(), 4u);
	EXPECT_FALSE(m.has(3));
	for (uint64_t key : {1u, 2u, 4u, 5u})
		EXPECT_EQ(m.get(key, 0), int(key) * 10);
}

TEST(SortMapDeathTest, lookup_before_sort_asserts)
{
	TestAllocator a;
	SortMap<uint64_t, int> m(a);
	m.insert(1, 1);
	EXPECT_EXIT(
		m.has(1), ::testing::ExitedWithCode(1), "SortMap not sorted\n\nAssertion failed `_is_sorted`");
	// EXPECT_EXIT runs its statement in a child process, so this map is still unsorted here.
	m.sort();
	EXPECT_EXIT(m.remove(9), ::testing::ExitedWithCode(1), "Trying to remove outside vector\\.");
}
