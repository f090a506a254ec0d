/*
 * Checks that walking a HashMap gives the keys of each fixed-key object in the order the scene
 * file lists them. A table holds two orders of the same keys, one for insertion and one for the
 * expected result. The test takes each non-empty subset of an object's keys, inserts it into a
 * fresh map and compares the walk with the expected order cut down to the same subset.
 */
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/hash_map.h"
#include "foundation/memory/memory.h"
#include "support/memory_globals_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace gorvane;

namespace {

typedef std::vector<std::string> Keys;

struct FixedKeyObject
{
	const char *object;
	// The order in which the writer inserts the keys.
	Keys inserted;
	// The order in which the file lists them.
	Keys written;
};

const FixedKeyObject OBJECTS[] = {
	{"root", {"nodes", "geometries", "animations", "skins", "source_path"},
		{"animations", "geometries", "nodes", "skins", "source_path"}},
	{"node", {"parent", "local", "geometries", "children"}, {"geometries", "local", "children", "parent"}},
	{"geometry", {"streams", "indices", "materials", "smoothing", "skin"},
		{"streams", "skin", "materials", "indices", "smoothing"}},
	{"indices", {"size", "type", "streams"}, {"type", "streams", "size"}},
	{"material", {"name", "primitives"}, {"name", "primitives"}},
	{"stream", {"channels", "stride", "size", "data"}, {"data", "channels", "size", "stride"}},
	{"channel", {"name", "index", "type"}, {"type", "name", "index"}},
	{"skin", {"bind_matrix", "joints"}, {"bind_matrix", "joints"}},
	{"joint", {"name", "inv_bind_matrix"}, {"name", "inv_bind_matrix"}},
	{"animation", {"node", "parameter", "times", "stream"}, {"node", "stream", "times", "parameter"}},
};

Keys slot_order(const Keys &inserted)
{
	Allocator &a = memory_globals::default_allocator();
	HashMap<DynamicString, int> map(a);
	for (const std::string &k : inserted)
		map[k.c_str()] = 1;
	Keys order;
	for (auto it = map.begin(); it != map.end(); ++it)
		order.push_back((*it).first.c_str());
	return order;
}

// Bit i of mask stands for universe[i], not keys[i], so one mask picks the same keys from two
// differently ordered lists. For `indices`, mask 5 is bits 0 and 2, size and streams, and the
// written list then gives streams, size.
Keys keep(const Keys &keys, unsigned mask, const Keys &universe)
{
	Keys kept;
	for (const std::string &k : keys) {
		for (unsigned i = 0; i < universe.size(); ++i) {
			if (universe[i] == k && (mask & (1u << i)))
				kept.push_back(k);
		}
	}
	return kept;
}

class MemberOrder : public gorvane_test::MemoryGlobalsTest
{};

} // namespace

// The order of every fixed-key object follows from the map's slot rules, whichever keys are there.
TEST_F(MemberOrder, fixed_key_objects_list_members_in_the_table_order_with_any_keys_absent)
{
	for (const FixedKeyObject &o : OBJECTS) {
		// Five keys give 32, so masks 1 to 31 run; mask 0 would leave no order to compare.
		const unsigned subsets = 1u << o.inserted.size();
		for (unsigned mask = 1; mask < subsets; ++mask) {
			const Keys inserted = keep(o.inserted, mask, o.inserted);
			EXPECT_EQ(slot_order(inserted), keep(o.written, mask, o.inserted))
				<< o.object << " mask " << mask;
		}
	}
}
