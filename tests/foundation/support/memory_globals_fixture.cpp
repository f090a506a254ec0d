/*
 * Ties the memory globals' init and shutdown to googletest's hooks; a derived fixture with its own
 * SetUp or TearDown has to call these too.
 */
#include "support/memory_globals_fixture.h"

#include "foundation/memory/memory.h"

namespace gorvane_test {

void MemoryGlobalsTest::SetUp() { gorvane::memory_globals::init(); }

void MemoryGlobalsTest::TearDown() { gorvane::memory_globals::shutdown(); }

void MemoryGlobalsEnvironment::SetUp() { gorvane::memory_globals::init(); }

void MemoryGlobalsEnvironment::TearDown() { gorvane::memory_globals::shutdown(); }

} // namespace gorvane_test
