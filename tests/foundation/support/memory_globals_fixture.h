#pragma once

// Runs every test of a fixture between memory_globals::init and memory_globals::shutdown, so the
// trace, page and slot allocators' leak checks police each test: a test that leaves a block
// allocated ends the process at shutdown with a report naming the allocator.
//
//   class MyTest : public gorvane_test::MemoryGlobalsTest {};
//   TEST_F(MyTest, ...) { ... memory_globals::default_allocator() ... }
//
// Or, for a whole test program, from main: testing::AddGlobalTestEnvironment(new MemoryGlobalsEnvironment).

#include <gtest/gtest.h>

namespace gorvane_test {

class MemoryGlobalsTest : public ::testing::Test
{
protected:
	void SetUp() override;
	void TearDown() override;
};

class MemoryGlobalsEnvironment : public ::testing::Environment
{
public:
	void SetUp() override;
	void TearDown() override;
};

} // namespace gorvane_test
