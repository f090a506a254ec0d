#include "counting_allocator.h"

#include "scene_tree_sdk/scene_tree.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace scene_tree_sdk;
using gorvane_test::CountingAllocator;

namespace {

Node make_node(IAllocator *a, const char *name)
{
	Node n(a);
	n.name.assign(name);
	return n;
}

} // namespace

TEST(SceneDatabase, starts_empty_with_carried_blocks_at_initial_values_and_frees_nothing)
{
	CountingAllocator a;
	{
		SceneDatabase db(&a);
		EXPECT_EQ(db.allocator, &a);
		EXPECT_TRUE(db.nodes.empty() && db.root_nodes.empty() && db.geometry_instances.empty());
		EXPECT_TRUE(db.geometries.empty() && db.lights.empty() && db.cameras.empty() && db.skins.empty());
		EXPECT_TRUE(db.surface_materials.empty() && db.textures.empty() && db.levels_of_detail.empty());
		EXPECT_TRUE(db.animation_takes.empty() && db.string_pairs.empty() && db.source_path.empty());
		EXPECT_TRUE(db.carried_names_0.empty() && db.carried_names_1.empty() && db.named_block.name.empty());
		const uint8_t zeros[16] = {};
		EXPECT_EQ(std::memcmp(db.flag_block.flags, zeros, 9), 0);
		EXPECT_EQ(db.flag_block.value, 0u);
		EXPECT_EQ(std::memcmp(db.named_block.scalars, zeros, 16), 0);
		EXPECT_EQ(db.named_block.flags.value, 0u);
	}
	EXPECT_TRUE(a.calls.empty());
}

TEST(SceneDatabase, records_start_with_the_stated_values_and_zeroed_unset_bytes)
{
	CountingAllocator a;
	const float zero16[16] = {};
	Node node(&a);
	EXPECT_EQ(node.carried_flags[0], 1);
	EXPECT_EQ(node.carried_flags[1], 0);
	EXPECT_EQ(std::memcmp(node.local, zero16, sizeof zero16), 0);
	Geometry g(&a);
	EXPECT_EQ(g.carried_flag, 1);
	EXPECT_EQ(g.carried_value, 0u);
	EXPECT_EQ(g.carried_mask, 0xFFFFFFFFu);
	EXPECT_EQ(g.indices.size, 0u);
	EXPECT_EQ(g.indices.type, 0u);
	Stream s(&a);
	EXPECT_EQ(s.size, 0u);
	EXPECT_EQ(s.stride, 0u);
	Stream::Channel c(&a);
	EXPECT_EQ(c.index, 0u);
	EXPECT_EQ(c.type, 0u);
	Skin skin(&a);
	EXPECT_EQ(std::memcmp(skin.bind_matrix, zero16, sizeof zero16), 0);
	EXPECT_EQ(skin.carried_value, 0u);
	Skin::Joint joint(&a);
	EXPECT_EQ(std::memcmp(joint.inv_bind_matrix, zero16, sizeof zero16), 0);
	AnimationTake take(&a);
	EXPECT_EQ(take.start, 0.0f);
	EXPECT_EQ(take.end, 0.0f);
	EXPECT_EQ(take.sample_count, 0u);
	EXPECT_TRUE(a.calls.empty());
}

TEST(SceneDatabase, every_record_vector_takes_copies_and_the_database_frees_every_byte)
{
	CountingAllocator a;
	{
		SceneDatabase db(&a);
		db.nodes.push_back(make_node(&a, "root"));
		db.root_nodes.push_back("root");
		db.geometry_instances.push_back(GeometryInstance(&a));
		Geometry g(&a);
		g.name.assign("mesh");
		add_stream<float>(g, "POSITION", 0, CT_FLOAT3, 2);
		g.indices.streams.emplace_back().indices.push_back(7u);
		Geometry::Material m(&a);
		m.name.assign("mat");
		m.primitives.push_back(0u);
		g.materials.push_back(m);
		g.named_streams.push_back(Geometry::NamedStreams(&a));
		db.geometries.push_back(g);
		db.lights.push_back(Light(&a));
		db.cameras.push_back(Camera(&a));
		Skin &skin = db.skins.emplace_back();
		skin.joints.emplace_back().name.assign("bone");
		SurfaceMaterial sm(&a);
		sm.properties.emplace_back().values.push_back("v");
		db.surface_materials.push_back(sm);
		db.textures.push_back(Texture(&a));
		LevelOfDetail lod(&a);
		lod.steps.emplace_back().names.push_back("n");
		db.levels_of_detail.push_back(lod);
		AnimationTake &take = db.animation_takes.emplace_back();
		take.name.assign("Take 001");
		Animation &anim = take.animations.emplace_back();
		anim.times.push_back(0.0f);
		db.string_pairs.push_back(StringPair(&a));
		db.carried_names_0.push_back("x");
		SceneDatabase copy(db);
		EXPECT_STREQ(copy.geometries[0].materials[0].name.c_str(), "mat");
		EXPECT_EQ(copy.geometries[0].indices.streams[0].indices[0], 7u);
		EXPECT_STREQ(copy.levels_of_detail[0].steps[0].names[0].c_str(), "n");
		EXPECT_GT(a.live_bytes, 0u);
	}
	EXPECT_EQ(a.live_bytes, 0u);
	EXPECT_EQ(a.live_blocks(), 0u);
	EXPECT_EQ(a.size_mismatches, 0);
}
