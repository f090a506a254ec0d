#include "foundation/collection/hash_map.h"
#include "foundation/collection/hash_set.h"
#include "foundation/collection/sort_map.h"

#include "memory_globals_scope.h"

#include <gtest/gtest.h>

#include <random>
#include <unordered_set>
#include <vector>

using namespace gorvane;
using foundation_2013_test::CountingAllocator;

namespace {

typedef HashMap<unsigned, unsigned> NumberMap;

void look_up_unsorted()
{
	CountingAllocator *a = new CountingAllocator;
	SortMap<unsigned, unsigned> m(*a);
	m.insert(1, 1);
	m.find(1);
}

} // namespace

TEST(HashMap2013, the_first_insertion_makes_19_buckets_and_8_spill_nodes)
{
	CountingAllocator a;
	NumberMap m(a);
	EXPECT_EQ(m.find(5), NumberMap::END);
	EXPECT_EQ(m.table().buckets(), 0u);
	EXPECT_EQ(m[5], 0u);
	EXPECT_EQ(m.table().buckets(), 19u);
	EXPECT_EQ(m.table().node_count(), 27u);
	EXPECT_TRUE(m.check());
}

TEST(HashMap2013, a_full_table_rehashes_to_twice_the_used_plus_one)
{
	CountingAllocator a;
	HashMap<unsigned, unsigned> m(a);
	std::vector<uint32_t> bucket_counts{0};
	for (unsigned k = 0; k < 2000; ++k) {
		const bool full = m.table().full();
		const uint32_t used = m.size();
		m.set(k, k + 1);
		if (m.table().buckets() != bucket_counts.back()) {
			ASSERT_TRUE(full) << k;
			const uint32_t expected = 2 * used + 1 > 19 ? 2 * used + 1 : 19;
			EXPECT_EQ(m.table().buckets(), expected) << k;
			EXPECT_EQ(m.table().node_count(), expected + uint32_t(float(expected) * 0.37f + 1)) << k;
			bucket_counts.push_back(m.table().buckets());
		}
	}
	EXPECT_GT(bucket_counts.size(), 3u);
	for (unsigned k = 0; k < 2000; ++k)
		ASSERT_EQ(m.value(m.find(k)), k + 1);
	EXPECT_TRUE(m.check());
}

TEST(HashSet2013, erasing_the_head_of_a_chain_keeps_the_rest_and_reuses_the_spill_node)
{
	CountingAllocator a;
	HashSet<unsigned> s(a);
	s.insert(0);
	// Keys sharing bucket 0's chain with key 0.
	std::vector<unsigned> chain{0};
	for (unsigned k = 1; chain.size() < 3; ++k) {
		if (default_hash<unsigned>()(k) % 19 == default_hash<unsigned>()(0) % 19)
			chain.push_back(k);
	}
	s.insert(chain[1]);
	s.insert(chain[2]);
	const uint32_t spill_left = s.table().spill_unused();
	s.erase(chain[0]);
	EXPECT_FALSE(s.has(chain[0]));
	EXPECT_TRUE(s.has(chain[1]));
	EXPECT_TRUE(s.has(chain[2]));
	EXPECT_EQ(s.size(), 2u);
	EXPECT_TRUE(s.check());
	s.insert(chain[0]);
	EXPECT_EQ(s.table().spill_unused(), spill_left) << "the released node came back";
	EXPECT_TRUE(s.check());
}

TEST(HashSet2013, random_operations_agree_with_std_unordered_set)
{
	CountingAllocator a;
	{
		HashSet<void *> s(a);
		std::unordered_set<void *> reference;
		std::mt19937_64 random(2013);
		for (int i = 0; i < 100000; ++i) {
			// Pointers that differ above bit 31 too (the 64-bit build hashes only the low bits).
			const uintptr_t low = random() % 3000;
			void *key =
				reinterpret_cast<void *>(sizeof(void *) == 8 ? low | (uintptr_t(random() % 3) << 40) : low);
			switch (random() % 3) {
			case 0:
				s.insert(key);
				reference.insert(key);
				break;
			case 1:
				s.erase(key);
				reference.erase(key);
				break;
			default: ASSERT_EQ(s.has(key), reference.count(key) != 0);
			}
			if (i % 5000 == 0) {
				ASSERT_TRUE(s.check()) << i;
			}
		}
		ASSERT_EQ(s.size(), uint32_t(reference.size()));
		for (void *key : reference)
			ASSERT_TRUE(s.has(key));
		ASSERT_TRUE(s.check());
	}
	EXPECT_EQ(a.live(), 0u);
}

TEST(HashSet2013, sixty_four_bit_keys_hash_with_murmur)
{
	CountingAllocator a;
	HashSet<uint64_t> s(a);
	s.insert(0x130f0b57b180ac33ull);
	s.insert(0x130f0b57ull);
	EXPECT_TRUE(s.has(0x130f0b57b180ac33ull));
	EXPECT_FALSE(s.has(0xb180ac33ull));
	EXPECT_EQ(default_hash<uint64_t>()(0x130f0b57b180ac33ull),
		murmur_hash_32("\x33\xac\x80\xb1\x57\x0b\x0f\x13", 8, 0));
}

TEST(SortMap2013, bisection_finds_every_key_and_answers_the_size_for_absent_ones)
{
	CountingAllocator a;
	SortMap<uint64_t, unsigned> m(a);
	const uint64_t keys[] = {0x100000000ull, 5, 0xFFFFFFFFull, 1, 0x200000001ull};
	for (unsigned i = 0; i < 5; ++i)
		m.insert(keys[i], i);
	m.sort();
	EXPECT_EQ(m.find(1), 0u);
	EXPECT_EQ(m[m.find(0x100000000ull)].second, 0u);
	EXPECT_EQ(m[m.find(0x200000001ull)].second, 4u);
	EXPECT_EQ(m.find(2), 5u);
	EXPECT_FALSE(m.has(0x200000000ull));
}

TEST(SortMap2013DeathTest, an_unsorted_map_refuses_lookups)
{
	EXPECT_EXIT(
		look_up_unsorted(), testing::ExitedWithCode(1), "Assertion failed: _is_sorted\n\nSortMap not sorted");
}
