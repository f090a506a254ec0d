/*
 * Checks the exporter's sorted maps against std::map, then pins down tree shape and key order. Two
 * tests apply the same seeded random operations to a map and a standard map and finally walk both
 * side by side, so an entry that is lost, doubled or out of place breaks the match. The other two
 * use small hand-picked sets of names. A null from check() means that a map's structure is in
 * order.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "foundation/memory/memory_globals.h"
#include "scene_model/scene_database.h"
#include "support/memory_globals_fixture.h"

namespace gorvane_test {
namespace {

using namespace gorvane;

class SceneMapsTest : public MemoryGlobals
{
protected:
	Allocator &a() { return memory_globals::default_allocator(); }
	DynamicString key(const std::string &s) { return DynamicString(a(), s.c_str()); }
};

typedef Map<DynamicString, scene::Node> NodeMap;
typedef Map<unsigned, Vector<unsigned>> PolygonMap;

// Names over a small alphabet, so that prefixes, repeats and bytes above 0x7f all occur.
std::string random_name(std::mt19937 &rng)
{
	static const char alphabet[] = {'a', 'b', 'A', '_', ':', char(0x80), char(0xe9)};
	// Lengths run from 1 to 4, giving at most 7 + 49 + 343 + 2401 = 2800 distinct names, so 6000
	// operations are bound to meet names again.
	const int length = 1 + int(rng() % 4);
	std::string s;
	for (int i = 0; i < length; ++i)
		s += alphabet[rng() % sizeof(alphabet)];
	return s;
}

TEST_F(SceneMapsTest, the_node_map_agrees_with_a_standard_map_under_random_operations)
{
	std::mt19937 rng(2020);
	NodeMap nodes(a());
	std::map<std::string, float> expected;
	for (int op = 0; op < 6000; ++op) {
		const std::string name = random_name(rng);
		if (rng() % 3 == 0) {
			const auto found = nodes.find(key(name));
			const auto want = expected.find(name);
			ASSERT_EQ(found == nodes.end(), want == expected.end()) << name;
			if (want != expected.end()) {
				ASSERT_EQ(found->value.local[0], want->second);
			}
			continue;
		}
		// Presence and size must both be read before the subscript below, which inserts a missing
		// name.
		const bool existed = expected.count(name) != 0;
		const uint32_t size_before = nodes.size();
		scene::Node &node = nodes[key(name)];
		// A name met again keeps the number of the operation that first inserted it, so a
		// subscript that lands on the wrong node or resets it shows up in the comparison.
		if (!existed) {
			node.local[0] = float(op);
			node.parent = name.c_str();
			expected[name] = float(op);
		}
		ASSERT_EQ(node.local[0], expected[name]);
		ASSERT_EQ(nodes.size(), size_before + (existed ? 0u : 1u));
		if (op % 97 == 0) {
			ASSERT_EQ(nodes.check(), nullptr) << "after operation " << op;
		}
	}
	ASSERT_EQ(nodes.check(), nullptr);
	ASSERT_EQ(nodes.size(), expected.size());
	auto want = expected.begin();
	// std::string compares characters as unsigned bytes, so walking in step also proves the map's
	// order for 0x80 and 0xe9.
	for (auto i = nodes.begin(); i != nodes.end(); ++i, ++want) {
		ASSERT_EQ(std::string(i->key.c_str()), want->first);
		EXPECT_EQ(i->value.local[0], want->second);
		EXPECT_EQ(std::string(i->value.parent.c_str()), want->first);
	}
}

TEST_F(SceneMapsTest, the_polygon_map_agrees_with_a_standard_map_under_random_operations)
{
	std::mt19937 rng(13);
	PolygonMap polygons(a());
	std::map<unsigned, unsigned> expected;
	for (int op = 0; op < 5000; ++op) {
		const unsigned polygon = rng() % 3000;
		polygons[polygon].push_back(unsigned(op));
		++expected[polygon];
	}
	ASSERT_EQ(polygons.check(), nullptr);
	ASSERT_EQ(polygons.size(), expected.size());
	auto want = expected.begin();
	for (auto i = polygons.begin(); i != polygons.end(); ++i, ++want) {
		ASSERT_EQ(i->key, want->first);
		ASSERT_EQ(i->value.size(), want->second);
	}
}

TEST_F(SceneMapsTest, twenty_ascending_names_split_the_root_in_place)
{
	NodeMap nodes(a());
	// Kept to show that the root stays the same object when it splits: n01 to n10 go to the left
	// child, n11 stays in the root and n12 to n20 go to the right child.
	NodeMap::Node *const root = nodes._root;
	scene::Node *last = nullptr;
	for (int i = 1; i <= 20; ++i) {
		char name[16];
		std::snprintf(name, sizeof(name), "n%02d", i);
		last = &nodes[key(name)];
		last->local[0] = float(i);
	}
	EXPECT_EQ(nodes._root, root);
	EXPECT_EQ(nodes.size(), 20u);
	ASSERT_EQ(root->items.size(), 1u);
	EXPECT_STREQ(root->items[0].key.c_str(), "n11");
	ASSERT_EQ(root->children.size(), 2u);
	EXPECT_EQ(root->children[0]->items.size(), 10u);
	EXPECT_EQ(root->children[1]->items.size(), 9u);
	// The answer for the 20th name points at its item after the split.
	EXPECT_EQ(last, &nodes.find(key("n20"))->value);
	EXPECT_EQ(last->local[0], 20.0f);
	EXPECT_EQ(nodes.check(), nullptr);
}

TEST_F(SceneMapsTest, names_walk_in_unsigned_byte_order)
{
	NodeMap nodes(a());
	const char *const inserted[] = {"b", "\xc3\xa9", "ab", "a", "Zed", "_"};
	for (const char *name : inserted)
		nodes[key(name)];
	// 'Z' is 0x5a, '_' is 0x5f and 'a' is 0x61, while 0xc3 would be negative as a signed char and
	// come first; the prefix "a" precedes "ab".
	const char *const walked[] = {"Zed", "_", "a", "ab", "b", "\xc3\xa9"};
	uint32_t i = 0;
	for (auto at = nodes.begin(); at != nodes.end(); ++at, ++i)
		EXPECT_STREQ(at->key.c_str(), walked[i]);
	EXPECT_EQ(i, 6u);
	EXPECT_TRUE(nodes.find(key("c")) == nodes.end());
	NodeMap empty(a());
	EXPECT_TRUE(empty.find(key("a")) == empty.end());
	EXPECT_EQ(empty.end().index, 0u);
}

} // namespace
} // namespace gorvane_test
