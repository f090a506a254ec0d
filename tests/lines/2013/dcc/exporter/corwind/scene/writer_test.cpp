/*
 * Checks how a SceneDatabase is written into a DynamicConfigValue tree. Golden scenes are compared
 * as whole texts with checked-in files, while the other tests look into the tree itself. Broken
 * databases go through assertion_text, which hands back the report of the failed assertion as a
 * string, so one test can run through several faults.
 */
#include "kvx_scene/write_scene_database.h"

#include "golden_scenes.h"
#include "memory_globals_scope.h"
#include "scene_builders.h"
#include "throwing_assertions.h"

#include <gtest/gtest.h>

#include <string>

using namespace gorvane;
using namespace kvx_scene_2013_test;
using foundation_2013_test::assertion_text;
using foundation_2013_test::CountingAllocator;

namespace {

class SceneWriter2013 : public foundation_2013_test::ThrowingAssertions
{};

class SceneWriterGolden2013 : public foundation_2013_test::ThrowingAssertions,
							  public testing::WithParamInterface<GoldenScene>
{};

} // namespace

TEST_P(SceneWriterGolden2013, writes_the_checked_in_text_byte_for_byte)
{
	CountingAllocator a;
	{
		// The inner scope destroys the database before live() is read; its own storage would
		// otherwise still be counted.
		SceneDatabase db(a);
		GetParam().build(db);
		EXPECT_EQ(kvx_text(db), golden_text(GetParam().file));
	}
	EXPECT_EQ(a.live(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
	Scenes, SceneWriterGolden2013, testing::ValuesIn(golden_scenes()), golden_scene_name);

TEST_F(SceneWriter2013, a_child_stands_only_inside_its_parent)
{
	CountingAllocator a;
	SceneDatabase db(a);
	// An empty parent name makes a root, which is written directly under "nodes". The node that
	// names "top" is written under the children of "top" and carries a "parent" key, which a root
	// lacks altogether.
	add_node(db, "top", "", identity());
	add_node(db, "below", "top", identity());
	DynamicConfigValue root(a);
	write_scene_database(db, root);
	const DynamicConfigValue &nodes = root["nodes"];
	EXPECT_TRUE(nodes.has("top"));
	EXPECT_FALSE(nodes.has("below"));
	EXPECT_TRUE(nodes["top"]["children"].has("below"));
	EXPECT_FALSE(nodes["top"].has("parent"));
	EXPECT_STREQ(nodes["top"]["children"]["below"]["parent"].to_string(), "top");
}

TEST_F(SceneWriter2013, discards_what_the_output_held)
{
	CountingAllocator a;
	SceneDatabase db(a);
	DynamicConfigValue root(a);
	// A key set beforehand shows that the writer replaces the output's content instead of merging
	// into it.
	root["stale"].set_integer(1);
	write_scene_database(db, root);
	EXPECT_FALSE(root.has("stale"));
	EXPECT_TRUE(root["nodes"].is_nil());
	EXPECT_STREQ(root["source_path"].to_string(), "");
}

namespace {

struct WriterFault
{
	const char *name;
	void (*build)(SceneDatabase &db);
	const char *text; // of the assertion report
};

void unnamed_channel_type(SceneDatabase &db)
{
	add_stream(find_or_make_geometry(db, "g").streams, {{"POSITION", 0, ChannelType(6)}}, {});
}

void unknown_primitive_type(SceneDatabase &db)
{
	Geometry &g = find_or_make_geometry(db, "g");
	g.indices.streams.resize(1);
	g.indices.type = PrimitiveType(1);
}

// Only the name is added, so the writer's lookup in the nodes map has nothing to find.
void dangling_root(SceneDatabase &db) { add_text(db.root_names, "ghost"); }

void dangling_child(SceneDatabase &db)
{
	add_node(db, "top", "", identity());
	add_text(find_or_make_node(db, "top").children, "ghost");
}

void looping_hierarchy(SceneDatabase &db)
{
	add_node(db, "a", "", identity());
	add_node(db, "b", "a", identity());
	// The walk from the root goes a, b and back to a, so the report names "a", the node met for
	// the second time.
	add_text(find_or_make_node(db, "b").children, "a");
}

void short_stream_data(SceneDatabase &db)
{
	Stream &s = add_stream(find_or_make_geometry(db, "g").streams, {{"POSITION", 0, CT_FLOAT3}}, {1, 2, 3});
	// Three floats make one CT_FLOAT3 element of 12 bytes; claiming 2 elements asks for 24.
	s.size = 2;
}

} // namespace

TEST_F(SceneWriter2013, refuses_what_breaks_the_databases_relations_instead_of_reading_past_them)
{
	const WriterFault faults[] = {
		{"channel type without a name", unnamed_channel_type, "channel type 6 has no name"},
		{"primitive type without a name", unknown_primitive_type, "primitive type 1 has no name"},
		{"root name not in the map", dangling_root, "node \"ghost\" is not in the nodes map"},
		{"child name not in the map", dangling_child, "node \"ghost\" is not in the nodes map"},
		{"hierarchy loop", looping_hierarchy, "the node hierarchy loops through \"a\""},
		{"data shorter than size elements", short_stream_data,
			"stream data holds 12 bytes, 2 elements need 24"},
	};
	for (const WriterFault &fault : faults) {
		SCOPED_TRACE(fault.name);
		Allocator &a = *memory_globals::default_allocator();
		SceneDatabase db(a);
		fault.build(db);
		const std::string report = assertion_text([&] {
			// The output is made inside the lambda, so each fault starts with a fresh one and it
			// is gone again once the report is out.
			DynamicConfigValue root(a);
			write_scene_database(db, root);
		});
		EXPECT_NE(report.find(fault.text), std::string::npos) << report;
	}
}

TEST_F(SceneWriter2013, needs_an_output_that_keeps_an_allocator)
{
	CountingAllocator a;
	SceneDatabase db(a);
	DynamicConfigValue scalar(a);
	// An integer keeps no allocator, so the writer cannot build its tree in this value, and the
	// report names the field it missed.
	scalar.set_integer(3);
	EXPECT_NE(
		assertion_text([&] { write_scene_database(db, scalar); }).find("_allocator"), std::string::npos);
}
