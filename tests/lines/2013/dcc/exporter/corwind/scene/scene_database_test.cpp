/*
 * Checks the scene database as a container: channel sizes, lookup by name, key order, copying,
 * swapping, and the return of memory. Records are filled through the helpers of scene_builders.h
 * and compared with DatabaseComparison, where an empty string means equal. A counting allocator
 * runs through the tests, so they can tell which allocator a member uses, whether an operation
 * asked for memory, and whether blocks are left over. The swap test runs one template, check_swap,
 * for geometry and animation, with the differing parts passed as function pointers in a SwapCase.
 */
#include "kvx_scene/scene_database.h"

#include "memory_globals_scope.h"
#include "scene_builders.h"
#include "scene_database_difference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace gorvane;
using namespace kvx_scene_2013_test;
using foundation_2013_test::CountingAllocator;

namespace {

class SceneDatabase2013 : public foundation_2013_test::WithMemoryGlobals
{};

// A geometry with something in every member, told apart by `seed`.
void fill_geometry(Geometry &g, float seed)
{
	// Seed 1 makes the position (1, 2, 3) and seed 2 makes (2, 2, 3); the swap test uses these two
	// seeds. Both records have the same shape, so a difference found after a swap lies in the
	// values.
	add_stream(g.streams, {{"POSITION", 0, CT_FLOAT3}}, {seed, 2, 3});
	g.indices.size = 3 + uint32_t(seed);
	g.indices.streams.resize(1);
	set_integers(g.indices.streams[0], {0, uint32_t(seed), 0});
	g.materials.resize(1);
	g.materials[0].name = seed > 1 ? "stone" : "wood";
	set_integers(g.materials[0].primitives, {uint32_t(seed)});
	set_integers(g.smoothing, {uint32_t(seed), 5});
	// One record has an empty skin name and the other does not, so the swap also meets an empty
	// string.
	g.skin = seed > 1 ? "body" : "";
}

void fill_animation(Animation &animation, float seed)
{
	animation.node = seed > 1 ? "arm" : "leg";
	animation.parameter = "matrix";
	std::vector<float> matrix = identity();
	// One changed matrix element is enough to tell the two streams apart.
	matrix[12] = seed;
	fill_stream(animation.stream, {{"local_tm", 0, CT_MATRIX4x4}}, matrix);
	animation.times.push_back(seed);
}

std::string geometry_difference(const Geometry &a, const Geometry &b)
{
	DatabaseComparison compare;
	compare.geometry("geometry", a, b);
	return compare.difference;
}

std::string animation_difference(const Animation &a, const Animation &b)
{
	DatabaseComparison compare;
	compare.animation("animation", a, b);
	return compare.difference;
}

// The allocators of every member, down to the first element's (records filled as above).
std::vector<const Allocator *> geometry_allocators(const Geometry &g)
{
	// Takes element 0 of the nested lists without a check, so the geometry must have been filled
	// first.
	return {&g.streams.allocator(), &g.streams[0].channels.allocator(),
		&g.streams[0].channels[0].name.allocator(), &g.streams[0].data.allocator(),
		&g.indices.streams.allocator(), &g.indices.streams[0].allocator(), &g.skin.allocator(),
		&g.materials.allocator(), &g.materials[0].name.allocator(), &g.materials[0].primitives.allocator(),
		&g.smoothing.allocator()};
}

std::vector<const Allocator *> animation_allocators(const Animation &animation)
{
	return {&animation.node.allocator(), &animation.parameter.allocator(), &animation.times.allocator(),
		&animation.stream.channels.allocator(), &animation.stream.channels[0].name.allocator(),
		&animation.stream.data.allocator()};
}

// What check_swap needs to know about a record type. These are plain function pointers, so a
// lambda given here cannot capture.
template <class Record> struct SwapCase
{
	void (*fill)(Record &, float seed);
	std::string (*difference)(const Record &, const Record &);
	std::vector<const Allocator *> (*allocators)(const Record &);
	const void *(*buffer)(const Record &); // one that changes hands on one allocator
};

// Swaps two records made on one allocator, then on two: the contents cross over and every member
// keeps its allocator; on one allocator the buffers change hands and nothing is asked for.
template <class Record> void check_swap(const SwapCase<Record> &c)
{
	for (const bool shared : {true, false}) {
		SCOPED_TRACE(shared ? "one allocator" : "two allocators");
		CountingAllocator a, b;
		// In the shared round both records use a, and b stays unused with a count of 0.
		Allocator &other = shared ? a : b;
		Record x(a), y(other);
		c.fill(x, 1);
		c.fill(y, 2);
		// The copies must be made before the allocations are counted, as copying asks for memory
		// itself.
		const Record x_was(x), y_was(y);
		const void *x_buffer = c.buffer(x);
		const uint32_t asked = a.allocations + b.allocations;

		swap(x, y);
		EXPECT_EQ(c.difference(x, y_was), "");
		EXPECT_EQ(c.difference(y, x_was), "");
		for (const Allocator *member : c.allocators(x))
			EXPECT_EQ(member, &a);
		for (const Allocator *member : c.allocators(y))
			EXPECT_EQ(member, &other);
		// The buffer and allocation checks hold for one allocator. With two, a buffer that changed
		// hands would end up with an allocator that did not hand it out.
		if (shared) {
			EXPECT_EQ(a.allocations + b.allocations, asked);
			EXPECT_EQ(c.buffer(y), x_buffer);
		}
	}
}

} // namespace

TEST_F(SceneDatabase2013, element_sizes_and_floats_follow_the_channel_type_table)
{
	// Indexed by type. From type 6 on a channel can have bytes but no floats, and types 16 and 17
	// have neither.
	const uint32_t sizes[] = {4, 8, 12, 16, 64, 16, 4, 2, 4, 6, 8, 4, 2, 4, 6, 8, 0, 0};
	const uint32_t floats[] = {1, 2, 3, 4, 16, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
	for (uint32_t type = 0; type < 18; ++type) {
		EXPECT_EQ(channel_type_size(type), sizes[type]) << type;
		EXPECT_EQ(channel_type_floats(type), floats[type]) << type;
	}
	// A value far outside the table gives 0 instead of reading past its end.
	EXPECT_EQ(channel_type_size(0xFFFFFFFFu), 0u);
}

TEST_F(SceneDatabase2013, find_or_make_gives_an_empty_node_under_the_name_once)
{
	CountingAllocator a;
	SceneDatabase db(a);
	Node &made = find_or_make_node(db, "arm");
	EXPECT_STREQ(made.parent.c_str(), "");
	// The size of a string counts its terminating zero, so an empty one has size 1.
	EXPECT_EQ(made.parent.size(), 1u);
	EXPECT_EQ(made.children.size(), 0u);
	EXPECT_EQ(made.geometries.size(), 0u);
	EXPECT_EQ(&made.children.allocator(), &a);
	// Marks the node, so the second lookup shows that it neither makes a new node nor clears the
	// old one.
	made.parent = "body";
	EXPECT_EQ(db.nodes.size(), 1u);
	EXPECT_STREQ(db.nodes.begin()->first.c_str(), "arm");
	Node &again = find_or_make_node(db, "arm");
	EXPECT_EQ(&again, &made);
	EXPECT_STREQ(again.parent.c_str(), "body");
	EXPECT_EQ(db.nodes.size(), 1u);
	EXPECT_EQ(find_node(db, "leg"), nullptr);
	EXPECT_EQ(find_node(db, "arm"), &made);
}

TEST_F(SceneDatabase2013, names_iterate_in_byte_order_through_many_splits)
{
	CountingAllocator a;
	SceneDatabase db(a);
	std::vector<std::string> names = {"B", "a", "_"};
	// 7919 and 1000 share no factor, so the 500 numbers differ and come in scattered order: 0,
	// 919, 838, 757.
	for (int i = 0; i < 500; ++i)
		names.push_back("n" + std::to_string((i * 7919) % 1000));
	for (const std::string &name : names) {
		find_or_make_geometry(db, name.c_str());
		find_or_make_skin(db, name.c_str());
	}
	std::vector<std::string> sorted = names;
	// std::string compares chars as unsigned bytes, the same order the map must give: "B" is 0x42,
	// "_" is 0x5F and "a" is 0x61.
	std::sort(sorted.begin(), sorted.end());
	sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
	std::vector<std::string> walked;
	for (const auto &entry : db.geometries)
		walked.push_back(entry.first.c_str());
	EXPECT_EQ(walked, sorted);
	EXPECT_EQ(walked[0], "B");
	EXPECT_EQ(walked[1], "_");
	EXPECT_EQ(walked[2], "a");
	EXPECT_EQ(db.skins.size(), sorted.size());
	EXPECT_TRUE(db.geometries.check());
	EXPECT_TRUE(db.skins.check());
}

TEST_F(SceneDatabase2013, an_empty_database_and_a_full_one_give_back_every_block)
{
	CountingAllocator a;
	{
		SceneDatabase db(a);
		EXPECT_STREQ(db.source_path.c_str(), "");
	}
	// Read after the inner scope, when the destructor of the database has run.
	EXPECT_EQ(a.live(), 0u);
	{
		SceneDatabase db(a);
		// node0 is the root and the other 99 become its children, so one child list grows many
		// times.
		for (int i = 0; i < 100; ++i)
			add_node(db, ("node" + std::to_string(i)).c_str(), i ? "node0" : "", identity());
		Geometry &g = find_or_make_geometry(db, "node0");
		add_stream(g.streams, {{"POSITION", 0, CT_FLOAT3}}, {1, 2, 3});
		g.indices.streams.resize(1);
		set_integers(g.indices.streams[0], {0, 0, 0});
		g.materials.resize(1);
		set_integers(g.materials[0].primitives, {0});
		find_or_make_skin(db, "node0").joints.resize(2);
		// The first animation stays empty, so a bare record is destroyed beside a filled one.
		db.animations.resize(2);
		fill_stream(db.animations[1].stream, {{"local_tm", 0, CT_MATRIX4x4}}, identity());
		db.animations[1].times.push_back(0.0f);
	}
	EXPECT_EQ(a.live(), 0u);
}

TEST_F(SceneDatabase2013, a_copied_geometry_owns_its_own_members_on_the_sources_allocator)
{
	CountingAllocator a, b;
	Geometry source(a);
	add_stream(source.streams, {{"POSITION", 0, CT_FLOAT3}}, {1, 2, 3});
	source.indices.streams.resize(1);
	set_integers(source.indices.streams[0], {0, 1, 2});
	source.materials.resize(1);
	source.materials[0].name = "m";
	set_integers(source.smoothing, {5});
	source.skin = "s";

	Geometry copy(source);
	EXPECT_EQ(&copy.streams.allocator(), &a);
	// Stream data is bytes, so this changes one byte of the first float. With a shared buffer the
	// source would no longer read 1.0 below.
	copy.streams[0].data[0] = 9;
	copy.streams[0].channels[0].name = "NORMAL";
	copy.indices.streams[0][0] = 7;
	copy.materials[0].name = "other";
	copy.smoothing[0] = 6;
	copy.skin = "t";
	float first;
	std::memcpy(&first, source.streams[0].data.begin(), sizeof first);
	EXPECT_EQ(first, 1.0f);
	EXPECT_STREQ(source.streams[0].channels[0].name.c_str(), "POSITION");
	EXPECT_EQ(source.indices.streams[0][0], 0u);
	EXPECT_STREQ(source.materials[0].name.c_str(), "m");
	EXPECT_EQ(source.smoothing[0], 5u);
	EXPECT_STREQ(source.skin.c_str(), "s");

	// Assignment copies onto the target's own members and allocator.
	Geometry target(b);
	target = source;
	EXPECT_EQ(&target.streams.allocator(), &b);
	// The nested members must use b too, not just the outer lists.
	EXPECT_EQ(&target.streams[0].channels.allocator(), &b);
	EXPECT_EQ(&target.indices.streams[0].allocator(), &b);
	EXPECT_STREQ(target.materials[0].name.c_str(), "m");
	EXPECT_GT(b.allocations, 0u);
}

TEST_F(SceneDatabase2013, channels_are_equal_when_name_index_and_type_are)
{
	CountingAllocator a;
	Stream::Channel x(a), y(a);
	x.name = y.name = "TEXCOORD";
	x.index = y.index = 1;
	x.type = y.type = CT_FLOAT2;
	EXPECT_TRUE(x == y);
	// One member differs at a time and is set back before the next is tried, so each comparison
	// rests on a single difference.
	y.index = 0;
	EXPECT_FALSE(x == y);
	y.index = 1;
	y.type = CT_FLOAT3;
	EXPECT_FALSE(x == y);
	y.type = CT_FLOAT2;
	// The longer name starts with the shorter one, so comparing just a prefix would wrongly find
	// them equal.
	y.name = "TEXCOORD1";
	EXPECT_FALSE(x == y);
}

TEST_F(SceneDatabase2013, swapped_records_exchange_every_member_and_keep_their_allocators)
{
	{
		SCOPED_TRACE("geometry");
		// The buffer watched is a nested index list, so its address shows whether the swap rebuilt
		// the inner lists.
		check_swap<Geometry>({fill_geometry, geometry_difference, geometry_allocators,
			[](const Geometry &g) -> const void * { return g.indices.streams[0].begin(); }});
	}
	{
		SCOPED_TRACE("animation");
		check_swap<Animation>({fill_animation, animation_difference, animation_allocators,
			[](const Animation &animation) -> const void * { return animation.stream.data.begin(); }});
	}
}
