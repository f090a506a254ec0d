/*
 * Tests the process-wide registry of scene source types and compilers, then the parsers that turn
 * enum names into values. At most one registry exists at a time: create fails while one is there,
 * and get and destroy fail when there is none. The fixture therefore notes whether a test made one
 * and destroys it afterwards. Failures are checked as death tests, which run the failing call in a
 * child process and leave the test's own registry as it was.
 */
#include "scene_tree/scene_database_compiler.h"
#include "scene_tree/scene_tree_serialization.h"

#include "foundation/memory/memory.h"
#include "support/memory_globals_fixture.h"
#include "test_support/literal_pattern.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace gorvane;
using test_support::library_assertion_pattern;

namespace {

class SceneDatabaseCompilerRegistry : public gorvane_test::MemoryGlobalsTest
{
protected:
	void TearDown() override
	{
		// The registry uses the default allocator, so it has to go before the base TearDown runs.
		if (_made)
			destroy_scene_database_callbacks();
		MemoryGlobalsTest::TearDown();
	}
	SceneDatabaseCallbacks &make()
	{
		_made = true;
		return *create_scene_database_callbacks();
	}

	bool _made = false;
};

std::set<std::string> source_types(const SceneDatabaseCallbacks &r)
{
	// A sorted set frees the comparison from the table's own order but would hide a duplicate, so
	// the first test checks the size as well.
	std::set<std::string> types;
	for (auto it = r._source_types.begin(); it != r._source_types.end(); ++it)
		types.insert((*it).c_str());
	return types;
}

const std::set<std::string> KNOWN = {"fbx", "obj", "dxf", "dae", "3ds", "kvx", "abc"};

std::string registry_assertion(const std::string &message, const char *condition)
{
	return library_assertion_pattern(message, condition, "scene_database_compiler.cpp");
}

} // namespace

TEST_F(SceneDatabaseCompilerRegistry, a_new_registry_knows_the_seven_types_and_holds_no_compiler)
{
	SceneDatabaseCallbacks &r = make();
	EXPECT_EQ(scene_database_callbacks(), &r);
	EXPECT_EQ(source_types(r), KNOWN);
	EXPECT_EQ(r._source_types.size(), 7u);
	EXPECT_EQ(r._compilers.size(), 0u);
	EXPECT_EQ(r._allocator, &memory_globals::default_allocator());
}

TEST_F(SceneDatabaseCompilerRegistry, add_registers_a_compiler_and_its_type_once)
{
	SceneDatabaseCallbacks &r = make();
	int marker = 0;
	r.add("fbx", &marker);
	EXPECT_EQ(r._source_types.size(), 7u);
	ASSERT_TRUE(r._compilers.has("fbx"));
	const SceneDatabaseCompiler &c = r._compilers[DynamicString(memory_globals::default_allocator(), "fbx")];
	EXPECT_STREQ(c.source_type.c_str(), "fbx");
	EXPECT_EQ(c.id, IdString64("fbx"));
	EXPECT_EQ(c.callback, &marker);

	// `usd` is not one of the seven known types, so add brings in the type too, 7 to 8, and it
	// accepts a null callback.
	r.add("usd", nullptr);
	EXPECT_EQ(r._source_types.size(), 8u);
	EXPECT_TRUE(r._source_types.has("usd"));
	EXPECT_EQ(r._compilers.size(), 2u);
	r.add_source_type("usd");
	EXPECT_EQ(r._source_types.size(), 8u);
}

TEST_F(SceneDatabaseCompilerRegistry, a_second_compiler_for_a_type_fails)
{
	SceneDatabaseCallbacks &r = make();
	r.add("fbx", nullptr);
	EXPECT_DEATH(r.add("fbx", nullptr),
		registry_assertion(
			"There's already a scene databse comiler for type `fbx`", "!_compilers.has(c.source_type)"));
}

TEST_F(SceneDatabaseCompilerRegistry, one_registry_at_a_time)
{
	make();
	EXPECT_DEATH(create_scene_database_callbacks(),
		registry_assertion("Assertion failed", "_scene_database_callbacks == nullptr"));
	// Clearing the flag with the destroy keeps TearDown from destroying again, which would fail
	// the assertion checked below.
	destroy_scene_database_callbacks();
	_made = false;
	EXPECT_DEATH(scene_database_callbacks(),
		registry_assertion("Assertion failed", "_scene_database_callbacks != nullptr"));
	EXPECT_DEATH(destroy_scene_database_callbacks(),
		registry_assertion("Assertion failed", "_scene_database_callbacks"));
	// A registry can be made again once the first is gone.
	make();
}

TEST(SceneFormatParsers, enum_names_back_to_values)
{
	struct Case
	{
		const char *text;
		uint32_t value;
	} channel_types[] = {{"CT_FLOAT1", 0}, {"CT_FLOAT2", 1}, {"CT_FLOAT3", 2}, {"CT_FLOAT4", 3},
		{"CT_MATRIX4x4", 4}, {"CT_QUATERNION", 5}, {"ct_float2", 0}, {"CT_MATRIX4X4", 0}, {"", 0},
		{"CT_FLOAT2 ", 0}};
	// An unknown name gives 0, the same value as CT_FLOAT1, so a caller cannot tell the two apart.
	// The match is exact: letter case and a trailing space count.
	for (const Case &c : channel_types)
		EXPECT_EQ(uint32_t(parse_channel_type(c.text)), c.value) << c.text;
	for (const char *text : {"TRIANGLE_LIST", "LINE_LIST", ""})
		EXPECT_EQ(uint32_t(parse_primitive_type(text)), 0u) << text;
	Case tangent_methods[] = {{"MikkTSpace", 1}, {"Import", 0}, {"mikktspace", 0}, {"", 0}};
	for (const Case &c : tangent_methods)
		EXPECT_EQ(uint32_t(parse_tangent_method(c.text)), c.value) << c.text;
}
