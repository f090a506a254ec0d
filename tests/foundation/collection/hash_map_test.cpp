/*
 * Checks the slot layout, growth, copying and misuse assertions of HashMap and HashSet. A table
 * has bucket slots followed by spill slots for colliding keys, and num_buckets counts both. With
 * IdentityHash the tests can name the exact slot of a key; for text keys the slots are compared
 * with a simple model, ReferenceLayout. Many checks depend on the order of inserts and erases,
 * because it decides which spill slot is handed out next.
 */
#include "foundation/collection/hash_map.h"
#include "foundation/collection/hash_set.h"

#include "support/owned_text.h"
#include "support/test_allocator.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

using namespace gorvane;
using gorvane_test::OwnedText;
using gorvane_test::TestAllocator;

namespace {

constexpr uint32_t NOT_FOUND = 0x7FFFFFFF;

// Bucket = key % buckets, so layouts can be worked out by hand.
struct IdentityHash
{
	uint32_t operator()(uint64_t k) const
	{
		++calls;
		return uint32_t(k);
	}
	// Static, so the count is shared by the tables using this hash; a test sets it to zero before
	// relying on it.
	static int calls;
};
int IdentityHash::calls = 0;

typedef HashMap<uint64_t, int, IdentityHash> IdMap;

// Walks the table with its iterator, so the result is in slot order and holds just the occupied
// slots.
template <class Table> std::vector<uint32_t> used_slots(const Table &t)
{
	std::vector<uint32_t> slots;
	for (auto it = t.begin(); it != t.end(); ++it)
		slots.push_back(it.index());
	return slots;
}

template <class Table> uint32_t slot_of(const Table &t, uint64_t key) { return t.find(key); }

// The slot rules written out plainly for insertions only: a key takes its bucket when free, else the
// next never-used spill slot at the end of its chain; a new key into a full table re-places every
// entry, in slot order, into 2B + 1 buckets first.
struct ReferenceLayout
{
	explicit ReferenceLayout(uint32_t (*hash)(const std::string &)) : hash(hash) {}

	void insert(const std::string &key)
	{
		for (const std::string &k : slots)
			if (k == key)
				return;
		// Also true before the first insert, when both are 0, so an empty model grows to 19
		// buckets here.
		if (spill_used == spill) {
			std::vector<std::string> old = slots;
			uint32_t n = 2 * buckets + 1 < 19 ? 19 : 2 * buckets + 1;
			reset(n);
			for (const std::string &k : old)
				if (!k.empty())
					place(k);
		}
		place(key);
	}
	void reset(uint32_t n)
	{
		buckets = n;
		// The conversion drops the fraction: 19 buckets give 8.03, so 8 spill slots and 27 in
		// total; 39 give 15 and 54.
		spill = uint32_t(float(n) * 0.37f + 1.0f);
		spill_used = 0;
		slots.assign(n + spill, std::string());
	}
	void place(const std::string &key)
	{
		uint32_t b = hash(key) % buckets;
		// An empty string marks a free slot, so keys must not be empty; random_word gives them at
		// least one letter.
		slots[slots[b].empty() ? b : buckets + spill_used++] = key;
	}

	uint32_t (*hash)(const std::string &);
	uint32_t buckets = 0, spill = 0, spill_used = 0;
	std::vector<std::string> slots;
};

uint32_t text_hash(const std::string &s) { return murmur_hash_32(s.data(), uint32_t(s.size()), 0); }

std::string random_word(std::mt19937 &random)
{
	std::string s;
	for (uint32_t n = 1 + random() % 12; n > 0; --n)
		s += char('a' + random() % 26);
	return s;
}

} // namespace

TEST(HashMap, empty_table_finds_nothing_without_hashing)
{
	TestAllocator a;
	IdMap m(a);
	IdentityHash::calls = 0;
	EXPECT_EQ(m.find(5), NOT_FOUND);
	EXPECT_FALSE(m.has(5));
	// A table without buckets must return before hashing, since there is no bucket count to take
	// the remainder by.
	EXPECT_EQ(IdentityHash::calls, 0);
	EXPECT_EQ(m.num_buckets(), 0u);
}

TEST(HashMap, grows_through_the_fixed_sizes)
{
	TestAllocator a;
	HashMap<void *, unsigned> m(a);
	std::vector<uint32_t> sizes;
	std::mt19937_64 random(5);
	for (int i = 0; i < 600; ++i) {
		m[reinterpret_cast<void *>(random() | 1)] = unsigned(i);
		if (sizes.empty() || sizes.back() != m.num_buckets())
			sizes.push_back(m.num_buckets());
	}
	// Bucket counts run 19, 39, 79, 159, 319, 639, and each total adds the spill slots: 19 + 8, 39
	// + 15, 79 + 30, 159 + 59, 319 + 119, 639 + 237.
	EXPECT_EQ(sizes, (std::vector<uint32_t>{27, 54, 109, 218, 438, 876}));
	EXPECT_EQ(m.size(), 600u);
}

TEST(HashMap, slot_layout_chains_and_free_list)
{
	TestAllocator a;
	IdMap m(a);
	// 19 buckets, spill slots 19..26.
	for (uint64_t key : {5u, 24u, 43u, 6u, 25u})
		m[key] = int(key);
	EXPECT_EQ(m.num_buckets(), 27u);
	// 5, 24 and 43 all leave remainder 5: the first takes bucket 5, the others spill to 19 and 20.
	// 6 takes its own bucket and 25 spills to 21.
	EXPECT_EQ(used_slots(m), (std::vector<uint32_t>{5, 6, 19, 20, 21}));
	EXPECT_EQ(slot_of(m, 24), 19u);
	EXPECT_EQ(slot_of(m, 43), 20u);
	EXPECT_EQ(slot_of(m, 25), 21u);

	// A freed spill slot is reused before the never-used ones.
	m.erase(uint64_t(24));
	EXPECT_FALSE(m.has(24));
	m[62] = 62;
	EXPECT_EQ(slot_of(m, 62), 19u);
	EXPECT_EQ(slot_of(m, 43), 20u);
	m[81] = 81;
	// Slot 19 is taken again, so the next never-used slot after 21 is handed out.
	EXPECT_EQ(slot_of(m, 81), 22u);

	// Erasing a chain head moves the second entry into the bucket slot.
	m.erase(uint64_t(5));
	EXPECT_EQ(slot_of(m, 43), 5u);
	EXPECT_EQ(m[43], 43);
	EXPECT_EQ(slot_of(m, 62), 19u);
	EXPECT_EQ(slot_of(m, 81), 22u);
	// The moved entry's spill slot is the next one handed out.
	m[100] = 100;
	EXPECT_EQ(slot_of(m, 100), 20u);
	// Bucket 6 again: its head goes, 25 moves in from spill slot 21.
	m.erase(uint64_t(6));
	EXPECT_EQ(slot_of(m, 25), 6u);
	// A lone entry leaves its bucket free; missing keys change nothing.
	m.erase(uint64_t(25));
	m.erase(uint64_t(7));
	m.erase(uint64_t(44));
	// Left are 43 in bucket 5, 62 in 19, 100 in 20 and 81 in 22.
	EXPECT_EQ(used_slots(m), (std::vector<uint32_t>{5, 19, 20, 22}));
	EXPECT_EQ(m.size(), 4u);
}

TEST(HashMap, full_table_grows_on_any_new_key)
{
	TestAllocator a;
	IdMap m(a);
	// One bucket, eight spill slots: full after nine colliding keys.
	for (uint64_t i = 0; i < 9; ++i)
		m[19 * i] = 1;
	ASSERT_TRUE(m.full());
	EXPECT_EQ(m.num_buckets(), 27u);
	// Assigning to a present key needs no slot, so a full table stays as it is.
	m[19 * 3] = 2;
	EXPECT_EQ(m.num_buckets(), 27u);
	// Bucket 1 is free, still the table grows.
	m[1] = 3;
	EXPECT_EQ(m.num_buckets(), 54u);
	for (uint64_t i = 0; i < 9; ++i)
		EXPECT_TRUE(m.has(19 * i));
	EXPECT_EQ(m[19 * 3], 2);
}

TEST(HashMap, text_keys_take_the_slots_the_rules_give)
{
	TestAllocator a;
	HashMap<OwnedText, int> m(a);
	ReferenceLayout reference(text_hash);
	std::mt19937 random(21);
	for (int i = 0; i < 500; ++i) {
		std::string key = random_word(random);
		m[key.c_str()] = i;
		reference.insert(key);
		if (i % 50 != 49)
			continue;
		// The model and the table must agree on the size before slots can be compared one by one.
		ASSERT_EQ(m.num_buckets(), reference.slots.size());
		for (uint32_t slot = 0; slot < reference.slots.size(); ++slot) {
			if (reference.slots[slot].empty())
				EXPECT_FALSE(m.is_used(slot)) << slot;
			else
				EXPECT_STREQ(m.node(slot).first.c_str(), reference.slots[slot].c_str()) << slot;
		}
	}
	for (const auto &pair : m)
		EXPECT_TRUE(a.owns(pair.first.text));
}

TEST(HashMap, text_keys_are_found_by_c_string)
{
	TestAllocator a;
	HashMap<OwnedText, int> m(a);
	m["alpha"] = 1;
	m["beta"] = 2;
	std::string alpha = "alpha";
	EXPECT_EQ(m[alpha.c_str()], 1);
	EXPECT_TRUE(m.has("beta"));
	EXPECT_FALSE(m.has("gamma"));
	EXPECT_EQ(m.size(), 2u);
	HashMap<const char *, int> by_pointer(a);
	by_pointer[alpha.c_str()] = 7;
	// The literal and the string's buffer are different addresses, so the match must come from the
	// text and not from the pointer.
	EXPECT_EQ(by_pointer["alpha"], 7);
}

TEST(HashMap, colliding_keys_at_the_next_size_step_on_instead_of_asserting)
{
	TestAllocator a;
	IdMap m(a);
	// All keys are 0 mod 39 but spread over the 19 buckets, then fill the spill area:
	// 27 entries that would need 26 spill slots in 39 buckets (15 exist).
	for (uint64_t i = 0; i < 27; ++i)
		m[39 * i] = int(i);
	// 39 leaves remainder 1 with 19 buckets, so the first 19 keys take one bucket each and the
	// next eight use up the spill slots.
	ASSERT_TRUE(m.full());
	m[39 * 27] = 27;
	// Growth passes over 39 buckets and settles on 79, where these 28 keys fall into different
	// buckets.
	EXPECT_EQ(m.num_buckets(), 79u + 30u);
	for (uint64_t i = 0; i < 28; ++i)
		EXPECT_EQ(m[39 * i], int(i));
	EXPECT_EQ(m.size(), 28u);
}

TEST(HashMap, copy_keeps_slots_order_and_the_target_allocator)
{
	TestAllocator a, b;
	HashMap<OwnedText, OwnedText> source(b);
	std::mt19937 random(3);
	std::vector<std::string> keys;
	for (int i = 0; i < 40; ++i) {
		keys.push_back(random_word(random));
		source[keys.back().c_str()] = ("value " + keys.back()).c_str();
	}
	// Erasing before the copy means the source is not just a plain run of insertions, so its free
	// slots have to be copied too.
	source.erase(keys[3].c_str());
	{
		HashMap<OwnedText, OwnedText> copy(a);
		copy["old"] = "replaced";
		copy = source;
		EXPECT_EQ(used_slots(copy), used_slots(source));
		EXPECT_EQ(copy.size(), source.size());
		for (const auto &pair : copy) {
			EXPECT_TRUE(a.owns(pair.first.text));
			EXPECT_TRUE(a.owns(pair.second.text));
			EXPECT_EQ(std::string(pair.second.c_str()), std::string("value ") + pair.first.c_str());
		}
		// The free list came along: the next colliding key lands where it would in the source.
		copy["one more"] = "x";
		source["one more"] = "x";
		EXPECT_EQ(copy.find("one more"), source.find("one more"));
	}
	// Checked once the copy is gone: the replaced entry and the copied texts have all been
	// returned to a.
	EXPECT_EQ(a.total_allocated(), 0u);
}

TEST(HashMap, swap_exchanges_contents)
{
	TestAllocator a;
	IdMap left(a), right(a);
	left[1] = 10;
	right[2] = 20;
	right[3] = 30;
	left.swap(right);
	EXPECT_EQ(left.size(), 2u);
	EXPECT_EQ(right[1], 10);
	EXPECT_EQ(left[3], 30);
}

TEST(HashMap, clear_keeps_the_slots)
{
	TestAllocator a;
	HashMap<OwnedText, int> m(a);
	m["a"] = 1;
	m["b"] = 2;
	m.clear();
	EXPECT_EQ(m.size(), 0u);
	EXPECT_EQ(m.num_buckets(), 27u);
	EXPECT_FALSE(m.has("a"));
	// The total still includes four bytes and one pair for each of the 27 slots, so clear did not
	// release the slot storage.
	EXPECT_EQ(a.total_allocated(), 27u * 4 + 27 * sizeof(Pair<OwnedText, int>) + 4);
}

TEST(HashMap, sized_constructor_and_destruction_free_everything)
{
	TestAllocator a;
	{
		// Seven buckets and three spill slots. Key 9 therefore lands in bucket 9 % 7 = 2.
		IdMap m(7, 3, a);
		EXPECT_EQ(m.num_buckets(), 10u);
		m[9] = 1;
		EXPECT_EQ(slot_of(m, 9), 2u);
	}
	{
		IdMap empty(a);
	}
	EXPECT_EQ(a.total_allocated(), 0u);
	// Destroying the table that had no block still calls the allocator, with a null pointer.
	EXPECT_EQ(a.dealloc_args.back(), nullptr);
}

TEST(HashMapDeathTest, misuse_asserts)
{
	TestAllocator a, b;
	IdMap m(a), other(b);
	for (uint64_t i = 0; i < 5; ++i)
		m[i] = 1;
	// Five entries cannot fit into four buckets by this rule, even though spill slots might hold
	// the fifth.
	EXPECT_EXIT(m.rehash(4), ::testing::ExitedWithCode(1), "Assertion failed `new_buckets >= _used`");
	EXPECT_EXIT(
		m.swap(other), ::testing::ExitedWithCode(1), "Assertion failed `&_allocator == &o\\._allocator`");
	EXPECT_EXIT(++m.end(), ::testing::ExitedWithCode(1),
		"iterating past end of container\n\nAssertion failed `_i < _container->num_buckets\\(\\)`");
	// other has had no insert and so has no buckets; erase asserts there, while find on such a
	// table just reports nothing.
	EXPECT_EXIT(other.erase(uint64_t(1)), ::testing::ExitedWithCode(1), "Assertion failed `_buckets > 0`");
}

TEST(HashSet, insert_erase_and_no_growth_for_a_present_key)
{
	TestAllocator a;
	HashSet<uint64_t, IdentityHash> s(a);
	for (uint64_t i = 0; i < 9; ++i)
		s.insert(19 * i);
	ASSERT_TRUE(s.full());
	s.insert(uint64_t(38));
	EXPECT_EQ(s.num_buckets(), 27u);
	EXPECT_EQ(s.size(), 9u);
	// 38 sat in a spill slot or the head of its chain; either way one spill slot becomes free and
	// the set is no longer full.
	s.erase(uint64_t(38));
	EXPECT_FALSE(s.has(38));
	EXPECT_FALSE(s.full());
	s.insert(uint64_t(2));
	EXPECT_EQ(s.num_buckets(), 27u);
	// 21 collides with 2, so it uses the freed spill slot and the set is full again. The next new
	// key grows it although bucket 3 is empty.
	s.insert(uint64_t(21));
	EXPECT_EQ(s.num_buckets(), 27u);
	EXPECT_TRUE(s.full());
	s.insert(uint64_t(3));
	EXPECT_EQ(s.num_buckets(), 54u);
	EXPECT_EQ(s.size(), 11u);
}

TEST(HashSet, pointer_and_id_keys)
{
	TestAllocator a;
	HashSet<void *> pages(a);
	int blocks[100];
	for (int &b : blocks)
		pages.insert(static_cast<void *>(&b));
	for (int i = 0; i < 100; i += 2)
		pages.erase(static_cast<void *>(&blocks[i]));
	EXPECT_EQ(pages.size(), 50u);
	for (int i = 0; i < 100; ++i)
		EXPECT_EQ(pages.has(static_cast<void *>(&blocks[i])), i % 2 == 1) << i;

	HashSet<uint64_t, key_bytes_hash> ids(a);
	ids.insert(uint64_t(0x130f0b57b180ac33ull));
	EXPECT_TRUE(ids.has(uint64_t(0x130f0b57b180ac33ull)));
	uint64_t id = 0x130f0b57b180ac33ull;
	// The id is hashed as its eight raw bytes, with seed 0.
	EXPECT_EQ(key_bytes_hash()(id), murmur_hash_32(&id, 8, 0));
}

TEST(DefaultHash, low_half_of_the_mixed_key)
{
	const uint64_t m = 0xc6a4a7935bd1e995ull;
	for (uint64_t key : {0ull, 1ull, 0x7fff0000ull, 0xffffffffffffffffull}) {
		uint64_t h = key * m;
		// Multiply, fold the high bits down, multiply again; the table then uses the low 32 bits.
		// Pointers must hash like the integer of the same value.
		h = (h ^ (h >> 47)) * m;
		EXPECT_EQ(default_hash()(key), uint32_t(h));
	}
	void *p = reinterpret_cast<void *>(0x1000);
	EXPECT_EQ(default_hash()(p), default_hash()(uint64_t(0x1000)));
}
