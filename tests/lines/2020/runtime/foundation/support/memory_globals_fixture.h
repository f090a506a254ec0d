#pragma once

// A test with the memory globals started, stopped again when it ends; crash reports throw
// (error mode 1) so that assertion texts can be checked in the test's own process.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"

namespace gorvane_test {

class MemoryGlobals : public ::testing::Test
{
protected:
	void SetUp() override
	{
		gorvane::error::set_error_mode(gorvane::error::THROW);
		gorvane::memory_globals::init();
	}
	void TearDown() override
	{
		gorvane::memory_globals::shutdown();
		gorvane::error::reset_crash_state();
		gorvane::error::set_error_mode(gorvane::error::EXIT);
	}
};

// The text of the crash report `f` raises in the throwing mode; "" when it raises none.
template <class F> std::string report_text(F f)
{
	const uint32_t mode = gorvane::error::error_mode();
	gorvane::error::set_error_mode(gorvane::error::THROW);
	std::string text;
	try {
		f();
	} catch (const std::runtime_error &e) {
		text = e.what();
	}
	gorvane::error::reset_crash_state();
	gorvane::error::set_error_mode(mode);
	return text;
}

} // namespace gorvane_test
