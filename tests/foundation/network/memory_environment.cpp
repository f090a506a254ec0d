// Logging and the console server take memory from the memory globals, so these tests run inside
// them.
#include "support/memory_globals_fixture.h"

namespace {
::testing::Environment *const memory_environment =
	::testing::AddGlobalTestEnvironment(new gorvane_test::MemoryGlobalsEnvironment);
}
