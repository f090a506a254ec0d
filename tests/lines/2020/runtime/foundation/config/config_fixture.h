#pragma once

// Configuration tests: memory globals started, reports throw, and a system allocator whose total
// must be back to 0 when each test ends (every tree gives back all it took).

#include <string>

#include "foundation/collection/array.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/memory/system_allocator.h"
#include "support/memory_globals_fixture.h"

namespace gorvane_test {

class ConfigTest : public MemoryGlobals
{
protected:
	void TearDown() override
	{
		EXPECT_EQ(_allocator.total_allocated(), 0u);
		MemoryGlobals::TearDown();
	}

	std::string text(const gorvane::Array<char> &a) { return std::string(a.begin(), a.size()); }

	gorvane::SystemAllocator _allocator{"config_test"};
};

} // namespace gorvane_test
