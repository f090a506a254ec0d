/*
 * Checks the hash containers and the sorted map, mostly through their contents and their own
 * check(). A hash table holds its buckets and a smaller number of spill nodes; keys that share a
 * bucket are chained through the spill nodes, and an insertion into a full table rehashes it
 * first. Much of the code builds keys that collide on purpose to use up the spill nodes early. A
 * SortMap has to be sorted after its insertions and before a lookup.
 */
#include "foundation/collection/hash_map.h"
#include "foundation/collection/hash_set.h"
#include "foundation/collection/sort_map.h"

#include "memory_globals_scope.h"

#include <gtest/gtest.h>

#include <random>
#include <unistd.h>
#include <unordered_set>
#include <vector>

using namespace gorvane;
using foundation_2013_test::CountingAllocator;

namespace {

typedef HashMap<unsigned, unsigned> NumberHashMap;

// Runs as the statement of a death test, where find() ends the process. A single entry without a
// sort() is enough: the map goes by its flag, not by the actual order.
void look_up_unsorted()
{
	CountingAllocator *a = new CountingAllocator;
	SortMap<unsigned, unsigned> m(*a);
	m.insert(1, 1);
	m.find(1);
}

// `count` page-aligned pointers whose buckets among `buckets` are 0, 1, .., heads - 1 in turn.
std::vector<void *> colliding_pages(uint32_t count, uint32_t buckets, uint32_t heads)
{
	std::vector<void *> keys;
	uintptr_t page = 1;
	for (uint32_t i = 0; i < count; ++i) {
		for (;; ++page) {
			void *key = reinterpret_cast<void *>(page << 12);
			// With 3 heads, keys 0, 1, 2 and 3 must fall into buckets 0, 1, 2 and 0.
			if (default_hash<void *>()(key) % buckets == i % heads) {
				keys.push_back(key);
				// The search goes on behind the page just taken, so no key comes twice. Starting
				// at page 1 keeps null out.
				++page;
				break;
			}
		}
	}
	return keys;
}

struct CollidingCase
{
	const char *name;
	uint32_t start_buckets; // 0: a fresh table
	std::vector<void *> keys;
};

std::vector<CollidingCase> colliding_cases()
{
	// In the first case one bucket and 8 spill nodes take 9 keys. The tenth finds the table full,
	// and 2 * 9 + 1 is 19 again, so the usual new size would give the same full table.
	std::vector<CollidingCase> cases{
		{"ten keys of one bucket of 19", 0, colliding_pages(10, 19, 1)},
		// 37 keys fill 9 buckets and all 28 spill nodes of 75 buckets; 2 * 37 + 1 is 75 again.
		{"38 keys of 9 buckets of 75", 75, colliding_pages(38, 75, 9)},
		{"200 keys of 3 buckets of 19", 0, colliding_pages(200, 19, 3)},
	};
	// Pointers of 4 bytes have no upper half in which such keys could differ.
	if (sizeof(void *) == 8) {
		// The same low 32 bits: one bucket whatever the table's size.
		std::vector<void *> keys;
		for (uintptr_t i = 1; i <= 60; ++i)
			keys.push_back(reinterpret_cast<void *>(uintptr_t(0x5000 | (uint64_t(i) << 32))));
		cases.push_back({"60 keys equal in their low 32 bits", 0, keys});
	}
	return cases;
}

} // namespace

TEST(HashMap2013, the_first_insertion_makes_19_buckets_and_8_spill_nodes)
{
	CountingAllocator a;
	NumberHashMap m(a);
	// A map without any buckets must still answer a lookup.
	EXPECT_EQ(m.find(5), NumberHashMap::END);
	EXPECT_EQ(m.table().buckets(), 0u);
	EXPECT_EQ(m[5], 0u);
	EXPECT_EQ(m.table().buckets(), 19u);
	// The spill nodes are 19 * 0.37 + 1 = 8.03, cut to 8, which makes 27 nodes with the buckets.
	EXPECT_EQ(m.table().node_count(), 27u);
	EXPECT_TRUE(m.check());
}

TEST(HashMap2013, a_full_table_rehashes_to_twice_the_used_plus_one)
{
	CountingAllocator a;
	HashMap<unsigned, unsigned> m(a);
	std::vector<uint32_t> bucket_counts{0};
	for (unsigned k = 0; k < 2000; ++k) {
		// Both values are read before set(), which may rehash and change them. The first insertion
		// counts as well: a table of 0 buckets has to report itself full.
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

TEST(HashSet2013, colliding_page_addresses_always_find_room)
{
	// A table that rebuilds itself at the same size spins for ever: bound the test.
	alarm(20);
	for (const CollidingCase &c : colliding_cases()) {
		CountingAllocator a;
		{
			HashSet<void *> s(a);
			HashMap<void *, unsigned> m(a);
			if (c.start_buckets) {
				// The keys were chosen by their hash modulo this bucket count, so the tables must
				// have it before the first insertion.
				s.table().rehash(c.start_buckets);
				m.rehash(c.start_buckets);
			}
			for (uint32_t i = 0; i < c.keys.size(); ++i) {
				s.insert(c.keys[i]);
				m.set(c.keys[i], i + 1);
				ASSERT_TRUE(s.check()) << c.name << ", key " << i;
				ASSERT_TRUE(m.check()) << c.name << ", key " << i;
			}
			EXPECT_EQ(s.size(), c.keys.size()) << c.name;
			EXPECT_EQ(m.size(), c.keys.size()) << c.name;
			for (uint32_t i = 0; i < c.keys.size(); ++i) {
				EXPECT_TRUE(s.has(c.keys[i])) << c.name << ", key " << i;
				EXPECT_EQ(m.value(m.find(c.keys[i])), i + 1) << c.name << ", key " << i;
			}
		}
		EXPECT_EQ(a.live(), 0u) << c.name;
	}
	// Cancels the timer, which would otherwise end the process during a later test.
	alarm(0);
}

TEST(HashSet2013, erasing_the_head_of_a_chain_keeps_the_rest_and_reuses_the_spill_node)
{
	CountingAllocator a;
	HashSet<unsigned> s(a);
	s.insert(0);
	// Keys sharing bucket 0's chain with key 0.
	std::vector<unsigned> chain{0};
	// 19 is the bucket count after the first insertion. Three keys of one chain need only 2 of the
	// 8 spill nodes, so no rehash moves them apart.
	for (unsigned k = 1; chain.size() < 3; ++k) {
		if (default_hash<unsigned>()(k) % 19 == default_hash<unsigned>()(0) % 19)
			chain.push_back(k);
	}
	s.insert(chain[1]);
	s.insert(chain[2]);
	// Read while all three keys are in. The same number after erasing and inserting again means
	// that no spill node was lost.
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
			// At most 9000 different keys (3000 low parts, 3 high parts) meet 100000 operations,
			// so insertions of present keys and erasures of absent ones both occur.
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
	// This key is the upper half of the first one. The lower half alone must stay absent, so the
	// halves are not taken for the whole.
	s.insert(0x130f0b57ull);
	EXPECT_TRUE(s.has(0x130f0b57b180ac33ull));
	EXPECT_FALSE(s.has(0xb180ac33ull));
	// The string holds the bytes of the key from the lowest to the highest, as a little-endian
	// machine stores them.
	EXPECT_EQ(default_hash<uint64_t>()(0x130f0b57b180ac33ull),
		murmur_hash_32("\x33\xac\x80\xb1\x57\x0b\x0f\x13", 8, 0));
}

TEST(SortMap2013, bisection_finds_every_key_and_answers_the_size_for_absent_ones)
{
	CountingAllocator a;
	SortMap<uint64_t, unsigned> m(a);
	// The keys lie on both sides of 2^32, and 0x200000001 has the same low 32 bits as 1. Comparing
	// only 32 bits would sort them wrongly; the right order is 1, 5, 0xFFFFFFFF, 0x100000000,
	// 0x200000001.
	const uint64_t keys[] = {0x100000000ull, 5, 0xFFFFFFFFull, 1, 0x200000001ull};
	for (unsigned i = 0; i < 5; ++i)
		m.insert(keys[i], i);
	m.sort();
	EXPECT_EQ(m.find(1), 0u);
	EXPECT_EQ(m[m.find(0x100000000ull)].second, 0u);
	EXPECT_EQ(m[m.find(0x200000001ull)].second, 4u);
	// The size, 5, is the answer for an absent key, so a caller must compare with it before
	// indexing.
	EXPECT_EQ(m.find(2), 5u);
	EXPECT_FALSE(m.has(0x200000000ull));
}

TEST(SortMap2013DeathTest, an_unsorted_map_refuses_lookups)
{
	EXPECT_EXIT(
		look_up_unsorted(), testing::ExitedWithCode(1), "Assertion failed: _is_sorted\n\nSortMap not sorted");
}
