#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/map.h"
#include "support/memory_globals_fixture.h"
#include "test_support/sanitized_build.h"

namespace gorvane {
namespace {

class Maps : public gorvane_test::MemoryGlobals
{
protected:
	Allocator &a() { return memory_globals::default_allocator(); }
};

std::string key_of(int i)
{
	char text[8];
	std::snprintf(text, sizeof text, "k%02d", i);
	return text;
}

template <class M> std::vector<std::string> keys_of_node(typename M::Node *node)
{
	std::vector<std::string> keys;
	for (auto &item : node->items)
		keys.push_back(item.key.c_str());
	return keys;
}

TEST_F(Maps, an_empty_map_begins_at_its_end)
{
	Map<unsigned, unsigned> m(a());
	EXPECT_TRUE(m.begin() == m.end());
	EXPECT_TRUE(m.find(3) == m.end());
}

TEST_F(Maps, text_keys_iterate_in_unsigned_byte_order)
{
	Map<DynamicString, unsigned> m(a());
	for (const char *key : {"a", "B", "_", "a b", "ab", ""})
		m[DynamicString(a(), key)] = 1;
	std::vector<std::string> order;
	for (auto i = m.begin(); i != m.end(); ++i)
		order.push_back(i->key.c_str());
	EXPECT_EQ(order, (std::vector<std::string>{"", "B", "_", "a", "a b", "ab"}));
}

TEST_F(Maps, twenty_insertions_split_the_root_around_the_eleventh_key)
{
	for (bool ascending : {true, false}) {
		typedef Map<DynamicString, unsigned> M;
		M m(a());
		M::Node *root = m._root;
		for (int i = 1; i <= 20; ++i)
			m[DynamicString(a(), key_of(ascending ? i : 21 - i).c_str())] = unsigned(i);
		ASSERT_EQ(m._root, root);
		ASSERT_EQ(root->children.size(), 2u);
		EXPECT_EQ(keys_of_node<M>(root), (std::vector<std::string>{"k11"}));
		std::vector<std::string> left, right;
		for (int i = 1; i <= 10; ++i)
			left.push_back(key_of(i));
		for (int i = 12; i <= 20; ++i)
			right.push_back(key_of(i));
		EXPECT_EQ(keys_of_node<M>(root->children[0]), left);
		EXPECT_EQ(keys_of_node<M>(root->children[1]), right);
		EXPECT_EQ(m.check(), nullptr);
	}
}

TEST_F(Maps, random_insertions_agree_with_a_standard_map_and_keep_the_tree_sound)
{
	std::mt19937 random(113);
	Map<unsigned, unsigned> m(a());
	Set<unsigned> s(a());
	std::map<unsigned, unsigned> model;
	std::set<unsigned> set_model;
	for (int step = 0; step < 100000; ++step) {
		const unsigned key = unsigned(random() % 50000);
		if (random() % 4 == 0) {
			ASSERT_EQ(m.has(key), model.count(key) == 1);
			continue;
		}
		m[key] = unsigned(step);
		model[key] = unsigned(step);
		s.insert(key);
		set_model.insert(key);
		if (step % 5000 == 0) {
			ASSERT_EQ(m.check(), nullptr) << step;
			ASSERT_EQ(s.check(), nullptr) << step;
		}
	}
	ASSERT_EQ(m.check(), nullptr);
	ASSERT_EQ(m.size(), model.size());
	auto expected = model.begin();
	for (auto i = m.begin(); i != m.end(); ++i, ++expected) {
		ASSERT_EQ(i->key, expected->first);
		ASSERT_EQ(i->value, expected->second);
	}
	auto expected_key = set_model.begin();
	for (auto i = s.begin(); i != s.end(); ++i, ++expected_key)
		ASSERT_EQ(*i, *expected_key);
	EXPECT_EQ(s.size(), set_model.size());
}

// Hands out blocks of the default allocator until its count of them is spent, then throws (as an
// allocator with a budget does); counts the blocks it holds.
struct OutOfBlocks
{};
class CountedBlocks : public Allocator
{
public:
	explicit CountedBlocks(uint32_t blocks)
		: Allocator(nullptr, ThreadSafety::NOT_SAFE), _backing(memory_globals::default_allocator()),
		  _left(blocks)
	{}
	uint64_t allocated_size(void *p) override { return _backing.allocated_size(p); }
	AllocationResult alloc(uint64_t size, uint32_t align) override
	{
		if (_left == 0)
			throw OutOfBlocks();
		--_left;
		++_live;
		return _backing.allocate_with_result(size, align);
	}
	uint64_t dealloc(void *p) override
	{
		if (!p)
			return 0;
		--_live;
		return _backing.deallocate(p);
	}

	Allocator &_backing;
	uint32_t _left;
	int64_t _live = 0;
};

// A text key looked up and made in place (how a parse inserts its members).
struct TextProbe
{
	const char *text;
	int compare(const DynamicString &key) const { return std::strcmp(key.c_str(), text); }
	DynamicString make_key(Allocator &a) const { return DynamicString(a, text); }
};

// Whatever insertion its allocator throws in (growing a node, making a key, splitting nodes up to
// the root), the map is left whole: its rules hold, it holds exactly the keys inserted before, and
// it is destroyed freeing every block.
TEST_F(Maps, an_allocator_that_throws_in_an_insertion_leaves_the_map_whole)
{
	uint32_t thrown = 0;
	for (uint32_t blocks = 0; blocks < 300; ++blocks) {
		CountedBlocks counted(1);
		{
			Map<DynamicString, unsigned> map(counted);
			counted._left = blocks;
			std::vector<std::string> inserted;
			try {
				for (int i = 0; i < 120; ++i) {
					const std::string key = key_of((i * 37) % 120);
					map.find_or_insert_by(TextProbe{key.c_str()}).first->value = unsigned(i);
					inserted.push_back(key);
				}
			} catch (const OutOfBlocks &) {
				++thrown;
			}
			EXPECT_EQ(map.check(), nullptr) << blocks;
			EXPECT_EQ(map.size(), uint32_t(inserted.size())) << blocks;
			counted._left = 1u << 30;
			for (const std::string &key : inserted)
				EXPECT_FALSE(map.find_or_insert_by(TextProbe{key.c_str()}).inserted) << key;
		}
		EXPECT_EQ(counted._live, 0) << blocks;
	}
	EXPECT_GT(thrown, 100u);
}

// Inserts `keys` in turn into a tree on `counted` through `insert`, and each of them first with
// the allocator throwing at its k-th allocation for k = 1, 2, ... until one attempt takes no more:
// after every throw the tree still holds exactly the keys inserted before (in order, with their
// values, `check()` passing), and the key under way is absent. Returns the throws seen.
template <class Tree, class Insert, class Same>
uint32_t insert_failing_at_each_allocation(Tree &tree, CountedBlocks &counted,
	const std::vector<std::string> &keys, Insert insert, Same same_as_model)
{
	uint32_t thrown = 0;
	std::vector<std::string> model;
	for (const std::string &key : keys) {
		for (uint32_t k = 1;; ++k) {
			counted._left = k - 1;
			bool threw = false;
			try {
				insert(tree, key);
			} catch (const OutOfBlocks &) {
				threw = true;
			}
			counted._left = 1u << 30;
			if (!threw)
				break;
			++thrown;
			EXPECT_EQ(tree.check(), nullptr) << key << " at allocation " << k;
			EXPECT_EQ(tree.size(), uint32_t(model.size())) << key << " at allocation " << k;
			if (!same_as_model(tree, model))
				ADD_FAILURE() << key << " at allocation " << k << ": the items changed";
		}
		// Kept sorted by inserting in place: sorting it whole after every key was most of the test's time.
		model.insert(std::upper_bound(model.begin(), model.end(), key), key);
	}
	EXPECT_EQ(tree.check(), nullptr);
	return thrown;
}

std::vector<std::string> shuffled_keys(uint32_t n)
{
	std::vector<std::string> keys;
	for (uint32_t i = 0; i < n; ++i)
		keys.push_back("key_" + std::to_string(i));
	std::shuffle(keys.begin(), keys.end(), std::mt19937(46));
	return keys;
}

// Map::operator[] and Set::insert: an allocation that throws anywhere in an insertion (the item's
// key, the node's room, the split nodes up to a new root) leaves the tree as it was.
TEST_F(Maps, operator_index_and_set_insert_leave_the_tree_whole_when_any_allocation_throws)
{
	// Keys in random order that grow the tree to three levels: the root splits twice. Every throw
	// walks the whole tree, so the work grows with the square of the keys; under a sanitizer 600
	// keys still reach the third level and take every road of an insertion.
	const std::vector<std::string> keys = shuffled_keys(test_support::SANITIZED_BUILD ? 600 : 2000);
	{
		CountedBlocks counted(1u << 30);
		{
			Map<DynamicString, unsigned> map(counted);
			const uint32_t thrown = insert_failing_at_each_allocation(
				map, counted, keys,
				[](Map<DynamicString, unsigned> &m, const std::string &key) {
					m[DynamicString(m.allocator(), key.c_str())] = unsigned(key.size());
				},
				[](Map<DynamicString, unsigned> &m, const std::vector<std::string> &model) {
					auto i = m.begin();
					for (const std::string &key : model) {
						if (i == m.end() || key != i->key.c_str() || i->value != key.size())
							return false;
						++i;
					}
					return i == m.end();
				});
			// Every insertion failed at least at its key, and the splits at their nodes.
			EXPECT_GT(thrown, uint32_t(keys.size()));
			ASSERT_FALSE(map._root->is_leaf());
			ASSERT_FALSE(map._root->children[0]->is_leaf()) << "the tree has fewer than three levels";
			EXPECT_TRUE(map._root->children[0]->children[0]->is_leaf())
				<< "the tree has more than three levels";
		}
		EXPECT_EQ(counted._live, 0);
	}
	{
		CountedBlocks counted(1u << 30);
		{
			Set<DynamicString> set(counted);
			const uint32_t thrown = insert_failing_at_each_allocation(
				set, counted, keys,
				[](Set<DynamicString> &s, const std::string &key) {
					s.insert(DynamicString(memory_globals::default_allocator(), key.c_str()));
				},
				[](Set<DynamicString> &s, const std::vector<std::string> &model) {
					auto i = s.begin();
					for (const std::string &key : model) {
						if (i == s.end() || key != i->c_str())
							return false;
						++i;
					}
					return i == s.end();
				});
			EXPECT_GT(thrown, uint32_t(keys.size()));
		}
		EXPECT_EQ(counted._live, 0);
	}
}

// copy_from: a throw at any allocation of the copy leaves the target whole, holding the first
// items of the source in order, and usable (a copy after it succeeds).
TEST_F(Maps, a_copy_that_throws_at_any_allocation_leaves_the_target_whole)
{
	// A copy inserts in ascending order, which splits the root of the copy a second time near its
	// 230th key: a third level. Each throw copies again in full, so the work grows with the square
	// of the keys; under a sanitizer 240 keys still reach the third level.
	const uint32_t keys = test_support::SANITIZED_BUILD ? 240 : 300;
	Map<DynamicString, DynamicString> source(a());
	for (const std::string &key : shuffled_keys(keys))
		source[DynamicString(a(), key.c_str())] = ("value of " + key).c_str();
	uint32_t k = 1;
	for (;; ++k) {
		CountedBlocks counted(1u << 30);
		{
			Map<DynamicString, DynamicString> target(counted);
			target[DynamicString(a(), "old")] = "old value";
			counted._left = k - 1;
			bool threw = false;
			try {
				target.copy_from(source);
			} catch (const OutOfBlocks &) {
				threw = true;
			}
			counted._left = 1u << 30;
			ASSERT_EQ(target.check(), nullptr) << k;
			uint32_t n = 0;
			auto from = source.begin();
			for (auto i = target.begin(); i != target.end(); ++i, ++from, ++n) {
				ASSERT_STREQ(i->key.c_str(), from->key.c_str()) << k;
				// The item under way when the throw came may hold less of its value.
				if (n + 1 < target.size() || !threw) {
					ASSERT_STREQ(i->value.c_str(), from->value.c_str()) << k;
				}
			}
			ASSERT_EQ(n, target.size()) << k;
			if (!threw) {
				ASSERT_EQ(target.size(), source.size());
				ASSERT_FALSE(target._root->is_leaf());
				ASSERT_FALSE(target._root->children[0]->is_leaf()) << "the copy has fewer than three levels";
				break;
			}
			target.copy_from(source);
			EXPECT_EQ(target.size(), source.size()) << k;
			EXPECT_EQ(target.check(), nullptr) << k;
		}
		EXPECT_EQ(counted._live, 0) << k;
	}
	// Every item took a key and a value at least.
	EXPECT_GT(k, 2 * keys);
}

TEST_F(Maps, find_or_insert_of_a_present_key_changes_nothing)
{
	Map<unsigned, unsigned> m(a());
	m[4] = 40;
	auto first = m.find_or_insert(4);
	EXPECT_FALSE(first.inserted);
	EXPECT_EQ(first.first->value, 40u);
	EXPECT_EQ(m.size(), 1u);
}

TEST_F(Maps, a_copy_is_deep_and_in_order)
{
	Map<DynamicString, DynamicString> m(a());
	for (int i = 30; i > 0; --i)
		m[DynamicString(a(), key_of(i).c_str())] = key_of(i * 2).c_str();
	Map<DynamicString, DynamicString> copy(a(), m);
	m[DynamicString(a(), "k01")] = "changed";
	ASSERT_EQ(copy.size(), 30u);
	int i = 1;
	for (auto it = copy.begin(); it != copy.end(); ++it, ++i) {
		EXPECT_EQ(it->key.c_str(), key_of(i));
		EXPECT_EQ(it->value.c_str(), key_of(i * 2));
	}
	EXPECT_EQ(copy.check(), nullptr);
	copy.clear();
	EXPECT_TRUE(copy.begin() == copy.end());
}

} // namespace
} // namespace gorvane
