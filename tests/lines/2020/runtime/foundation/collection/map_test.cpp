#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <set>

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/map.h"
#include "support/memory_globals_fixture.h"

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
// allocator with a budget does).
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
		return _backing.allocate_with_result(size, align);
	}
	uint64_t dealloc(void *p) override { return p ? _backing.deallocate(p) : 0; }

	Allocator &_backing;
	uint32_t _left;
};

// A text key looked up and made in place (how a parse inserts its members).
struct TextProbe
{
	const char *text;
	int compare(const DynamicString &key) const { return std::strcmp(key.c_str(), text); }
	DynamicString make_key(Allocator &a) const { return DynamicString(a, text); }
};

// Whatever insertion its allocator throws in (growing a node, making a key, splitting nodes up to
// the root), the map is left whole: its rules hold but for a node that may hold the order's count
// of items, every key inserted before is there (and the one under way, when only a split failed),
// and it is destroyed freeing every block.
TEST_F(Maps, an_allocator_that_throws_in_an_insertion_leaves_the_map_whole)
{
	uint32_t thrown = 0;
	for (uint32_t blocks = 0; blocks < 300; ++blocks) {
		CountedBlocks counted(1);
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
		const char *broken = map.check();
		EXPECT_TRUE(!broken || std::strcmp(broken, "a node holds order items or more") == 0)
			<< blocks << ": " << broken;
		// The key under way is in when only its node's split failed.
		EXPECT_LE(map.size() - uint32_t(inserted.size()), 1u) << blocks;
		for (const std::string &key : inserted)
			EXPECT_FALSE(map.find_or_insert_by(TextProbe{key.c_str()}).inserted) << key;
	}
	EXPECT_GT(thrown, 100u);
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
