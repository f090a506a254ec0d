/*
 * Tests the hash tables, whose slots are buckets followed by a spill area for keys that collide.
 * RawMap makes slot numbers predictable, so the first tests can check where keys land; the random
 * test then compares a map using the default hash with std::unordered_map. The rest covers tables
 * without buckets and stepping an iterator past the end.
 */
#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

#include "foundation/collection/bucket_iterator.h"
#include "foundation/collection/hash_map.h"
#include "foundation/collection/hash_set.h"
#include "support/memory_globals_fixture.h"

namespace gorvane {
namespace {

class HashMaps : public gorvane_test::MemoryGlobals
{};

typedef HashMap<uint64_t, unsigned, raw_hash<uint64_t>> RawMap;

TEST_F(HashMaps, the_first_insertion_makes_19_buckets_and_8_spill_slots_then_39_and_15)
{
	RawMap m(memory_globals::default_allocator());
	m[0] = 1;
	EXPECT_EQ(m.buckets(), 19u);
	EXPECT_EQ(m.num_buckets(), 27u);
	// Keys 19, 38, ... collide with key 0 and fill the 8 spill slots.
	for (uint64_t i = 1; i <= 8; ++i)
		m[i * 19] = unsigned(i);
	EXPECT_EQ(m.buckets(), 19u);
	// Bucket 5 is free, yet with the spill area full the insertion still enlarges the table, to 39
	// buckets and 15 spill slots.
	m[5] = 9;
	EXPECT_EQ(m.buckets(), 39u);
	EXPECT_EQ(m.num_buckets(), 54u);
	EXPECT_EQ(m.check(), nullptr);
	for (uint64_t i = 1; i <= 8; ++i)
		EXPECT_EQ(m[i * 19], unsigned(i));
}

TEST_F(HashMaps, erasing_a_chain_head_keeps_its_successor_and_reuses_the_freed_spill_first)
{
	RawMap m(memory_globals::default_allocator());
	m[1] = 10;
	m[20] = 20; // same bucket, spill slot 19
	// Key 20 moves from slot 19 into the head's bucket, 20 % 19 = 1, which frees slot 19.
	m.erase(1);
	EXPECT_EQ(m.find(1), hash_table::NOT_FOUND);
	EXPECT_EQ(m.find(20), 1u);
	m[39] = 39; // takes the freed spill slot before an unused one
	EXPECT_EQ(m.find(39), 19u);
	EXPECT_EQ(m.check(), nullptr);
}

TEST_F(HashMaps, erasing_from_a_map_that_never_had_buckets_changes_nothing)
{
	HashSet<void *> s(memory_globals::default_allocator());
	// With zero buckets there is nothing to reduce a hash by, so erase has to stop before looking
	// for a bucket.
	s.erase(&s);
	EXPECT_EQ(s.size(), 0u);
	RawMap m(memory_globals::default_allocator());
	m.erase(3);
	EXPECT_EQ(m.num_buckets(), 0u);
}

TEST_F(HashMaps, random_operations_agree_with_a_standard_map)
{
	std::mt19937 random(20);
	HashMap<uint64_t, unsigned> m(memory_globals::default_allocator());
	std::unordered_map<uint64_t, unsigned> model;
	for (int step = 0; step < 100000; ++step) {
		const uint64_t key = random() % 3000;
		switch (random() % 3) {
		case 0:
			m[key] = unsigned(step);
			model[key] = unsigned(step);
			break;
		case 1:
			m.erase(key);
			model.erase(key);
			break;
		default:
			ASSERT_EQ(m.has(key), model.count(key) == 1) << step;
			// Guards the node access below: find() on a missing key gives NOT_FOUND, which is no
			// slot number.
			if (m.has(key)) {
				ASSERT_EQ(m.node(m.find(key)).value, model[key]);
			}
		}
		if (step % 1000 == 0) {
			ASSERT_EQ(m.check(), nullptr) << step;
		}
	}
	ASSERT_EQ(m.size(), model.size());
	size_t walked = 0;
	typedef HashMap<uint64_t, unsigned> Map;
	// at() throws for a key unknown to the model, and the equal count at the end rules out skipped
	// entries.
	for (auto i = BucketIterator<Map>::begin(m); i != BucketIterator<Map>::end(m); ++i, ++walked)
		ASSERT_EQ(model.at(i->key), i->value);
	EXPECT_EQ(walked, model.size());
}

TEST_F(HashMaps, iterating_past_the_end_is_a_failed_assertion)
{
	HashSet<uint64_t> s(memory_globals::default_allocator());
	s.insert(4);
	auto end = BucketIterator<HashSet<uint64_t>>::end(s);
	const std::string text = gorvane_test::report_text([&] { ++end; });
	EXPECT_NE(text.find("iterating past end of container"), std::string::npos) << text;
}

} // namespace
} // namespace gorvane
