#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/map.h"

#include "memory_globals_scope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace gorvane;
using foundation_2013_test::CountingAllocator;

namespace {

typedef Map<unsigned, unsigned> NumberMap;

std::vector<unsigned> keys_of(const NumberMap::Node *n)
{
	std::vector<unsigned> keys;
	for (const auto &e : n->entries)
		keys.push_back(e.first);
	return keys;
}

std::vector<unsigned> range(unsigned first, unsigned last)
{
	std::vector<unsigned> r;
	for (unsigned k = first; k <= last; ++k)
		r.push_back(k);
	return r;
}

} // namespace

TEST(Map2013, nineteen_keys_stay_in_the_root)
{
	CountingAllocator a;
	NumberMap m(a);
	for (unsigned k = 1; k <= 19; ++k)
		m[k] = k * 10;
	EXPECT_EQ(keys_of(m.root()), range(1, 19));
	EXPECT_EQ(m.root()->children.size(), 0u);
	EXPECT_TRUE(m.check());
}

TEST(Map2013, the_twentieth_key_splits_the_root_which_stays_the_root)
{
	CountingAllocator a;
	NumberMap m(a);
	const NumberMap::Node *root = m.root();
	for (unsigned k = 1; k <= 20; ++k)
		m[k] = k * 10;
	EXPECT_EQ(m.root(), root);
	EXPECT_EQ(keys_of(root), std::vector<unsigned>{11});
	ASSERT_EQ(root->children.size(), 2u);
	EXPECT_EQ(keys_of(root->children[0]), range(1, 10));
	EXPECT_EQ(keys_of(root->children[1]), range(12, 20));
	EXPECT_EQ(root->children[1]->entries.capacity(), 20u);
	EXPECT_EQ(m.size(), 20u);
	EXPECT_EQ(m[20], 200u);
	EXPECT_TRUE(m.check());
}

TEST(Map2013, find_or_make_of_a_present_key_keeps_the_size)
{
	CountingAllocator a;
	NumberMap m(a);
	m[5] = 50;
	EXPECT_EQ(m.find_or_make(5)->second, 50u);
	EXPECT_EQ(m.size(), 1u);
	EXPECT_TRUE(m.has(5));
	EXPECT_FALSE(m.has(6));
}

TEST(Map2013, text_keys_iterate_in_byte_order)
{
	CountingAllocator a;
	Map<DynamicString, unsigned> m(a);
	for (const char *k : {"b", "a", "ab", "B", "_", "\xC3\xA9"})
		m[DynamicString(a, k)] = 1;
	std::vector<std::string> order;
	for (auto &e : m)
		order.push_back(e.first.c_str());
	EXPECT_EQ(order, (std::vector<std::string>{"B", "_", "a", "ab", "b", "\xC3\xA9"}));
}

TEST(Map2013, an_empty_map_begins_at_its_end)
{
	CountingAllocator a;
	NumberMap m(a);
	EXPECT_TRUE(m.begin() == m.end());
	EXPECT_TRUE(m.find(3) == m.end());
}

TEST(Map2013, clear_keeps_the_root_and_counts_again_from_0)
{
	CountingAllocator a;
	NumberMap m(a);
	const NumberMap::Node *root = m.root();
	for (unsigned k = 0; k < 500; ++k)
		m[k] = k;
	m.clear();
	EXPECT_EQ(m.size(), 0u);
	EXPECT_EQ(m.root(), root);
	EXPECT_EQ(a.live(), 3u) << "the root and its two buffers";
	m[7] = 1;
	EXPECT_EQ(m.size(), 1u);
	EXPECT_TRUE(m.check());
}

namespace {

// A text key probe for find_or_make_by, counting the keys it makes.
struct TextProbe
{
	const std::string *text;
	int *made;

	int compare(const DynamicString &key) const { return std::strcmp(key.c_str(), text->c_str()); }
	DynamicString make_key(Allocator &a) const
	{
		++*made;
		return DynamicString(a, text->c_str());
	}
};

} // namespace

TEST(Map2013, find_or_make_by_places_keys_of_every_arrival_order)
{
	std::vector<std::string> ascending;
	for (int i = 0; i < 700; ++i) {
		char key[16];
		std::snprintf(key, sizeof key, "k%05d", i * 3);
		ascending.push_back(key);
	}
	std::vector<std::string> descending(ascending.rbegin(), ascending.rend());
	std::vector<std::string> shuffled = ascending;
	std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(2013));
	// Ascending runs that restart below what is there, and keys between present ones.
	std::vector<std::string> sawtooth;
	for (int run = 0; run < 7; ++run)
		for (int i = run; i < 700; i += 7)
			sawtooth.push_back(ascending[size_t(i)]);
	const std::vector<std::string> *orders[] = {&ascending, &descending, &shuffled, &sawtooth};
	for (const std::vector<std::string> *order : orders) {
		CountingAllocator a;
		Map<DynamicString, unsigned> m(a);
		int made = 0;
		unsigned n = 0;
		for (const std::string &key : *order) {
			m.find_or_make_by(TextProbe{&key, &made})->second = n++;
			ASSERT_TRUE(m.check()) << key;
		}
		// Every key found again, none made twice.
		for (const std::string &key : *order)
			m.find_or_make_by(TextProbe{&key, &made});
		const std::string absent = "k00001";
		EXPECT_EQ(m.find_or_make_by(TextProbe{&absent, &made})->second, 0u);
		EXPECT_EQ(made, int(order->size()) + 1);
		EXPECT_EQ(m.size(), order->size() + 1);
		std::vector<std::string> keys;
		for (const auto &e : m)
			keys.push_back(e.first.c_str());
		std::vector<std::string> expected = ascending;
		expected.insert(expected.begin() + 1, absent);
		EXPECT_EQ(keys, expected);
		n = 0;
		for (const std::string &key : *order)
			EXPECT_EQ(m.find_or_make_by(TextProbe{&key, &made})->second, n++) << key;
	}
}

TEST(Map2013, random_operations_agree_with_std_map)
{
	CountingAllocator a;
	{
		Map<DynamicString, unsigned> m(a);
		std::map<std::string, unsigned> reference;
		std::mt19937 random(2013);
		for (int i = 0; i < 100000; ++i) {
			const std::string key = "k" + std::to_string(random() % 20000);
			const unsigned op = random() % 4;
			if (op == 0) {
				const bool present = reference.count(key) != 0;
				ASSERT_EQ(m.has(DynamicString(a, key.c_str())), present) << key;
			} else {
				m[DynamicString(a, key.c_str())] = unsigned(i);
				reference[key] = unsigned(i);
			}
			if (i % 10000 == 0) {
				ASSERT_TRUE(m.check()) << i;
			}
		}
		ASSERT_TRUE(m.check());
		ASSERT_EQ(m.size(), reference.size());
		auto expected = reference.begin();
		for (auto &e : m) {
			ASSERT_EQ(e.first.c_str(), expected->first);
			ASSERT_EQ(e.second, expected->second);
			++expected;
		}
		EXPECT_TRUE(expected == reference.end());
	}
	EXPECT_EQ(a.live(), 0u);
}

namespace {

// A value with storage of its own that counts its copies.
struct OwnedText
{
	explicit OwnedText(Allocator &a) : text(a) {}
	OwnedText(const OwnedText &other) : text(other.text) { ++copies; }
	OwnedText &operator=(const OwnedText &other)
	{
		text = other.text;
		++copies;
		return *this;
	}
	DynamicString text;
	static uint32_t copies;
};
uint32_t OwnedText::copies = 0;

} // namespace

TEST(Map2013, splits_move_values_with_owned_storage_and_copy_none)
{
	CountingAllocator a;
	{
		Map<DynamicString, OwnedText> m(a);
		std::map<std::string, std::string> reference;
		std::mt19937 random(2013);
		OwnedText::copies = 0;
		// Shuffled, ascending and descending keys split leaves and inner nodes on every side.
		std::vector<std::string> keys;
		for (int i = 0; i < 6000; ++i)
			keys.push_back("r" + std::to_string(random()));
		for (int i = 0; i < 3000; ++i)
			keys.push_back("a" + std::to_string(100000 + i));
		for (int i = 3000; i > 0; --i)
			keys.push_back("d" + std::to_string(100000 + i));
		for (const std::string &key : keys) {
			const std::string value = "value of " + key + std::string(key.size() % 7 * 5, '+');
			m[DynamicString(a, key.c_str())].text = value.c_str();
			reference[key] = value;
		}
		EXPECT_EQ(OwnedText::copies, 0u);
		ASSERT_TRUE(m.check());
		ASSERT_EQ(m.size(), reference.size());
		auto expected = reference.begin();
		for (auto &e : m) {
			ASSERT_EQ(e.first.c_str(), expected->first);
			ASSERT_EQ(e.second.text.c_str(), expected->second);
			++expected;
		}
	}
	EXPECT_EQ(a.live(), 0u);
}
