/*
 * Serializes a scene database that holds only a source path, compares the text, and checks that
 * the database gave back what it allocated.
 */
#include "counting_allocator.h"
#include "scene_tree/scene_tree_serialization.h"

#include "foundation/collection/string_stream.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/generate_simplified_json.h"
#include "support/memory_globals_fixture.h"

#include "foundation/memory/memory.h"

#include <gtest/gtest.h>

using namespace gorvane;
using namespace scene_tree_sdk;

class SceneTreeSmokeTest : public gorvane_test::MemoryGlobalsTest
{
};

TEST_F(SceneTreeSmokeTest, empty_database_is_only_the_source_path)
{
	gorvane_test::CountingAllocator a;
	{
		// The inner scope destroys the database before the live blocks are counted.
		SceneDatabase db(&a);
		db.source_path.assign("C:\\scenes\\a.tsy");
		Allocator &fa = memory_globals::default_allocator();
		DynamicConfigValue root(fa);
		write_scene_database(db, root);
		StringStream out(fa);
		generate_simplified_json(root, out, false);
		// Each backslash of the path comes out doubled.
		EXPECT_STREQ(out.c_str(), "\nsource_path = \"C:\\\\scenes\\\\a.tsy\"\n");
	}
	EXPECT_EQ(a.live_blocks(), 0u);
}
