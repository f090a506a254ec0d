/*
 * Checks what the scene records cost in memory and how they copy, by building them on allocators
 * that count their blocks. Tests that look for leaks build the records in an inner scope and read
 * the counters after it ends, so a block still held shows as a count above zero. A helper fills a
 * whole database for the largest of these checks, while the other tests set up just the records
 * they need. An allocator must outlive the records built on it, which is why the counting ones are
 * declared outside those scopes or released only in TearDown.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "foundation/memory/memory_globals.h"
#include "foundation/memory/trace_allocator.h"
#include "scene_model/scene_database.h"
#include "support/memory_globals_fixture.h"

namespace gorvane_test {
namespace {

using namespace gorvane;

class SceneDatabaseTest : public MemoryGlobals
{
protected:
	// Made at the first call and then reused, so the counts add up over one test. It takes its own
	// memory from the default allocator and is meant for a single thread.
	TraceAllocator &trace()
	{
		if (!_trace)
			_trace = make_object<TraceAllocator>(memory_globals::default_allocator(), "scene_model_test",
				memory_globals::default_allocator(), ThreadSafety::NOT_SAFE);
		return *_trace;
	}
	void TearDown() override
	{
		// Must come before the base class's TearDown: the tracer lives in the default allocator,
		// which has to be there still to take it back.
		delete_object(memory_globals::default_allocator(), _trace);
		MemoryGlobals::TearDown();
	}
	TraceAllocator *_trace = nullptr;
};

// Pads the number to three digits, so name(a, "node", 7) gives "node007" and the names sort in the
// order of their numbers. snprintf cuts a text that is longer than 31 characters.
DynamicString name(Allocator &a, const char *prefix, int i)
{
	char text[32];
	std::snprintf(text, sizeof(text), "%s%03d", prefix, i);
	return DynamicString(a, text);
}

// Lays out one channel of three floats, 3 * 4 = 12 bytes per element. The size counts elements and
// the data counts bytes: 8 elements give 96 bytes.
void fill_stream(scene::Stream &s, const char *channel, uint32_t elements)
{
	s.channels.resize(1);
	s.channels[0].name = channel;
	s.channels[0].type = scene::CT_FLOAT3;
	s.stride = 12;
	s.size = elements;
	s.data.resize(elements * 12);
}

// Every member of the database gets content, the maps enough names to split their roots.
void fill_everything(scene::SceneDatabase &db)
{
	Allocator &a = db.allocator();
	// The links do not form a consistent scene: every node is listed as a root, though all but
	// node000 name a parent, and the child names have no nodes of their own. Tests that need a
	// valid hierarchy cannot use this data.
	for (int i = 0; i < 45; ++i) {
		scene::Node &n = db.nodes[name(a, "node", i)];
		n.parent = i ? "node000" : "";
		n.children.push_back(name(a, "child", i));
		n.geometries.push_back(name(a, "geometry", i));
		db.roots.push_back(name(a, "node", i));
	}
	for (int i = 0; i < 25; ++i) {
		scene::Geometry &g = db.geometries[name(a, "geometry", i)];
		g.streams.resize(2);
		fill_stream(g.streams[0], "POSITION", 8);
		fill_stream(g.streams[1], "NORMAL", 8);
		g.indices.size = 36;
		g.indices.streams.resize(2);
		g.indices.streams[0].values.resize(36);
		g.skin = "skin";
		g.materials.resize(1);
		g.materials[0].name = "lambert1";
		g.materials[0].primitives.push_back(3);
		g.smoothing.push_back(1);
	}
	scene::Skin &skin = db.skins[DynamicString(a, "skin")];
	skin.joints.resize(3);
	skin.joints[2].name = "joint";
	scene::AnimationTake &take = db.animation_takes[DynamicString(a, "Take 001")];
	take.animations.resize(2);
	take.animations[1].node = "node001";
	take.animations[1].times.push_back(0.5f);
	fill_stream(take.animations[1].stream, "local_tm", 1);
	db.source_path = "/scenes/everything.cwa";
	scene::GeometryInstance &instance = db.geometry_instances[DynamicString(a, "instance")];
	instance.geometry = "geometry000";
	instance.nodes.push_back(DynamicString(a, "node000"));
	db.lights[DynamicString(a, "light")].values.push_back(1.0f);
	db.cameras[DynamicString(a, "camera")].name = "persp";
	scene::SurfaceMaterial &material = db.surface_materials[DynamicString(a, "material")];
	for (int i = 0; i < 22; ++i) {
		scene::SurfaceMaterial::Property &p = material.properties[name(a, "property", i)];
		p.values.push_back(0.5f);
		p.texts.push_back(DynamicString(a, "text"));
	}
	db.textures[DynamicString(a, "texture")].path = "/textures/t.png";
	db.levels_of_detail.resize(1);
	db.levels_of_detail[0].steps.resize(2);
	db.levels_of_detail[0].steps[1].nodes.push_back(DynamicString(a, "node000"));
	for (int i = 0; i < 21; ++i)
		db.string_pairs[name(a, "key", i)] = "value";
}

TEST_F(SceneDatabaseTest, an_empty_database_allocates_its_ten_map_roots_and_frees_them)
{
	{
		// Ten roots and one text make the 11 blocks. The path's size of 1 below is its terminator,
		// so even an empty path holds memory.
		scene::SceneDatabase database(trace());
		// Ten map roots (a node object each) and the source path's text.
		EXPECT_EQ(trace().allocations(), 11u);
		EXPECT_EQ(database.source_path.size(), 1u);
		EXPECT_GE(database.source_path.capacity(), 10u);
		EXPECT_EQ(database.extra_value, 0u);
		EXPECT_FALSE(database.extra_flag);
		EXPECT_EQ(database.nodes.size(), 0u);
	}
	// Both counters go down when memory is freed, so zero means that nothing is still held.
	EXPECT_EQ(trace().allocations(), 0u);
	EXPECT_EQ(trace().total_allocated(), 0u);
}

TEST_F(SceneDatabaseTest, a_full_database_frees_every_block_it_took)
{
	{
		scene::SceneDatabase database(trace());
		fill_everything(database);
		EXPECT_EQ(database.nodes.check(), nullptr);
		EXPECT_EQ(database.nodes.size(), 45u);
		// Shows that the fill really took many blocks; without it the zero counts after the scope
		// would prove little.
		EXPECT_GT(trace().allocations(), 200u);
	}
	EXPECT_EQ(trace().allocations(), 0u);
	EXPECT_EQ(trace().total_allocated(), 0u);
}

TEST_F(SceneDatabaseTest, new_records_are_empty_and_flagged)
{
	scene::SceneDatabase database(trace());
	// Looking up an unknown key files a new record, which is what this test inspects. Each later
	// lookup goes to another map, so the references taken earlier are not disturbed.
	const scene::Node &node = database.nodes[DynamicString(trace(), "n")];
	EXPECT_TRUE(node.parent.empty());
	EXPECT_TRUE(node.children.empty());
	EXPECT_TRUE(node.geometries.empty());
	EXPECT_TRUE(node.flag);
	const scene::Geometry &geometry = database.geometries[DynamicString(trace(), "g")];
	EXPECT_TRUE(geometry.skin.empty());
	EXPECT_TRUE(geometry.flag);
	EXPECT_EQ(geometry.indices.type, uint32_t(scene::TRIANGLE_LIST));
	const scene::AnimationTake &take = database.animation_takes[DynamicString(trace(), "Take 001")];
	EXPECT_EQ(take.start, 0.0f);
	EXPECT_EQ(take.end, 0.0f);
	EXPECT_EQ(take.sample_count, 0u);
	EXPECT_EQ(database.skins[DynamicString(trace(), "s")].extra_value, 0u);
	scene::Stream stream(trace());
	EXPECT_EQ(stream.size, 0u);
	EXPECT_EQ(stream.stride, 0u);
	EXPECT_TRUE(stream.data.empty());
	EXPECT_TRUE(stream.channels.empty());
}

TEST_F(SceneDatabaseTest, assigning_a_geometry_keeps_the_destination_allocator_and_copies_every_channel)
{
	TraceAllocator other("scene_model_source", memory_globals::default_allocator(), ThreadSafety::NOT_SAFE);
	{
		scene::Geometry source(other);
		source.streams.resize(3);
		const char *names[3] = {"POSITION", "NORMAL", "TEXCOORD"};
		for (uint32_t i = 0; i < 3; ++i) {
			fill_stream(source.streams[i], names[i], 2);
			// Index and type differ per stream, so a copy that repeats or swaps channels is
			// noticed.
			source.streams[i].channels[0].index = i;
			source.streams[i].channels[0].type = i;
		}
		scene::Geometry target(trace());
		// The target starts with one shorter stream, so the assignment has to overwrite that one
		// and add two more.
		target.streams.resize(1);
		fill_stream(target.streams[0], "OLD", 1);
		target = source;
		ASSERT_EQ(target.streams.size(), 3u);
		EXPECT_EQ(&target.streams.allocator(), static_cast<Allocator *>(&trace()));
		for (uint32_t i = 0; i < 3; ++i) {
			const scene::Stream::Channel &c = target.streams[i].channels[0];
			EXPECT_STREQ(c.name.c_str(), names[i]);
			EXPECT_EQ(c.index, i);
			EXPECT_EQ(c.type, i);
			// The rule reaches down to nested members: even a channel's name must live in the
			// target's allocator, not the source's.
			EXPECT_EQ(&c.name.allocator(), static_cast<Allocator *>(&trace()));
			// Two elements of 12 bytes each.
			EXPECT_EQ(target.streams[i].data.size(), 24u);
		}
	}
	EXPECT_EQ(other.allocations(), 0u);
}

TEST_F(SceneDatabaseTest, assigning_a_shorter_node_cuts_the_counts_and_keeps_the_capacities)
{
	scene::Node longer(trace());
	for (int i = 0; i < 5; ++i) {
		longer.children.push_back(name(trace(), "child", i));
		longer.geometries.push_back(name(trace(), "geometry", i));
	}
	// Taken before the assignment, to show that the five-entry blocks are kept when the counts
	// drop to 1 and 0.
	const uint32_t children_capacity = longer.children.capacity();
	const uint32_t geometries_capacity = longer.geometries.capacity();
	scene::Node shorter(trace());
	shorter.children.push_back(DynamicString(trace(), "only"));
	shorter.parent = "parent";
	// The matrix element and the cleared flag differ from what a new node holds, so finding them
	// in the target proves that they were copied.
	shorter.local[13] = 4.0f;
	shorter.flag = false;
	longer = shorter;
	EXPECT_EQ(longer.children.size(), 1u);
	EXPECT_EQ(longer.geometries.size(), 0u);
	EXPECT_EQ(longer.children.capacity(), children_capacity);
	EXPECT_EQ(longer.geometries.capacity(), geometries_capacity);
	EXPECT_STREQ(longer.children[0].c_str(), "only");
	EXPECT_STREQ(longer.parent.c_str(), "parent");
	EXPECT_EQ(longer.local[13], 4.0f);
	EXPECT_FALSE(longer.flag);
}

TEST_F(SceneDatabaseTest, a_copy_takes_the_source_allocator)
{
	TraceAllocator other("scene_model_source", memory_globals::default_allocator(), ThreadSafety::NOT_SAFE);
	{
		scene::SurfaceMaterial source(other);
		source.properties[DynamicString(other, "p")].values.push_back(2.0f);
		// Copy construction differs from assignment: the new record has no allocator of its own
		// yet and takes the source's, while an assigned record keeps the one it had.
		scene::SurfaceMaterial copy(source);
		EXPECT_EQ(&copy.properties.allocator(), static_cast<Allocator *>(&other));
		EXPECT_EQ(copy.properties[DynamicString(other, "p")].values[0], 2.0f);
		scene::Node node(other);
		node.children.push_back(DynamicString(other, "c"));
		scene::Node node_copy(node);
		EXPECT_EQ(&node_copy.children.allocator(), static_cast<Allocator *>(&other));
		EXPECT_EQ(node_copy.children.capacity(), 1u);
	}
	EXPECT_EQ(other.allocations(), 0u);
}

} // namespace
} // namespace gorvane_test
