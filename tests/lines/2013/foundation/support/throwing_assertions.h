#pragma once

// Failed assertions throw std::runtime_error (with the report's text) for one test, in the throwing
// error mode (the handler prints its box text to stderr and goes on to throw).

#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace foundation_2013_test {

class ThrowingAssertions : public testing::Test
{
protected:
	void SetUp() override
	{
		gorvane::memory_globals::init();
		gorvane::error::set_error_mode(gorvane::error::THROW);
	}
	void TearDown() override
	{
		gorvane::error::set_error_mode(gorvane::error::EXIT);
		gorvane::memory_globals::shutdown();
	}
};

// The text of the assertion the call fails, "" when it fails none.
template <class F> std::string assertion_text(F &&call)
{
	try {
		call();
	} catch (const std::runtime_error &e) {
		return e.what();
	}
	return "";
}

} // namespace foundation_2013_test
