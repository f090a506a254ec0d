#include <gtest/gtest.h>

#include "foundation/memory/memory_globals.h"
#include "foundation/memory/trace_allocator.h"
#include "scene_model/scene_database.h"
#include "support/memory_globals_fixture.h"

namespace gorvane_test {
namespace {

using namespace gorvane;

class SceneDatabaseTest : public MemoryGlobals
{};

TEST_F(SceneDatabaseTest, AnEmptyDatabaseAllocatesItsTenMapRootsAndFreesThem)
{
	TraceAllocator trace("scene_model_test", memory_globals::default_allocator(), ThreadSafety::NOT_SAFE);
	{
		scene::SceneDatabase database(trace);
		// Ten map roots (a node object each) and the source path's text.
		EXPECT_EQ(trace.allocations(), 11u);
		EXPECT_EQ(database.source_path.size(), 1u);
		EXPECT_GE(database.source_path.capacity(), 10u);
		EXPECT_EQ(database.extra_value, 0u);
		EXPECT_FALSE(database.extra_flag);
	}
	EXPECT_EQ(trace.allocations(), 0u);
	EXPECT_EQ(trace.total_allocated(), 0u);
}

} // namespace
} // namespace gorvane_test
