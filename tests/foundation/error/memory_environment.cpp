// Logging takes its scratch memory from the temporary pools, so these tests run inside the memory
// globals.
#include "support/memory_globals_fixture.h"

namespace {
::testing::Environment *const memory_environment =
	::testing::AddGlobalTestEnvironment(new gorvane_test::MemoryGlobalsEnvironment);
}
