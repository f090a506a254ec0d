/*
 * Checks the assertion macros and the error modes that decide what follows a report. Failing
 * assertions run inside EXPECT_EXIT, so a child process ends with code 1 and its stderr is matched
 * against the expected message, condition, file and line. Modes that throw or return are tried in
 * the test process itself, and the fixture then puts MODE_EXIT back because the mode outlives a
 * test.
 */
#include "foundation/error/assert.h"

#include "support/fake_outputs.h"
#include "test_support/literal_pattern.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace gorvane;
using test_support::assertion_pattern;
using test_support::literal_pattern;

namespace {

// Stays 0, so both `_positive > 0` and `_positive > 1` fail; the reports must quote these
// conditions as written.
int _positive = 0;

class ErrorMode : public ::testing::Test
{
protected:
	void TearDown() override { error::set_error_mode(error::MODE_EXIT); }
};

} // namespace

TEST(AssertDeathTest, condition_form_names_condition_file_and_line)
{
	// The macro must stay on the line right after this one, or the expected line number is wrong.
	int line = __LINE__ + 1;
	auto fail = [] { GV_ASSERT(_positive > 0); };
	EXPECT_EXIT(fail(), ::testing::ExitedWithCode(1),
		assertion_pattern("Assertion failed", "_positive > 0", __FILE__, line));
}

TEST(AssertDeathTest, formatted_message_comes_first)
{
	int line = __LINE__ + 1;
	auto fail = [] { GV_ASSERT_MESSAGE(_positive > 1, "Array index out of bounds %d >= %d", 5, 5); };
	EXPECT_EXIT(fail(), ::testing::ExitedWithCode(1),
		assertion_pattern("Array index out of bounds 5 >= 5", "_positive > 1", __FILE__, line));
}

TEST(AssertDeathTest, without_condition_gives_the_position_form)
{
	int line = __LINE__ + 1;
	auto fail = [] { GV_ERROR("Unknown kind %d", 9); };
	EXPECT_EXIT(
		fail(), ::testing::ExitedWithCode(1), assertion_pattern("Unknown kind 9", nullptr, __FILE__, line));
}

TEST(Assert, holding_condition_does_nothing)
{
	int evaluations = 0;
	// A holding condition is evaluated exactly once per macro: the count goes from 0 to 1 to 2,
	// and a second evaluation would push it past 2.
	GV_ASSERT(++evaluations == 1);
	GV_ASSERT_MESSAGE(++evaluations == 2, "never formatted %d", evaluations);
	EXPECT_EQ(evaluations, 2);
}

// With a console server the crash report returns to its caller (without one it ends the process).
TEST(Assert, non_fatal_report_writes_the_form_and_returns)
{
	gorvane::test::FakeOutputs outputs;
	::testing::internal::CaptureStderr();
	error::report_assert_non_fatal(12, "dir/file.cpp", "x > 0", "Assertion failed");
	EXPECT_EQ(::testing::internal::GetCapturedStderr(),
		"[] Assertion failed\n\nAssertion failed `x > 0` at `dir/file.cpp:12`\n"
		"\nBuild identifier: `(no build identifier)`\n\nProduct version: `(no product version)`\n\n");
}

TEST_F(ErrorMode, mode_one_throws_the_report_text)
{
	gorvane::test::FakeOutputs outputs;
	error::set_error_mode(error::MODE_THROW);
	::testing::internal::CaptureStderr();
	try {
		error::report_assert(12, "dir/file.cpp", nullptr, "boom");
		ADD_FAILURE() << "no exception";
	} catch (const std::runtime_error &e) {
		// A null condition gives the `At` form. The thrown text has neither the `[] ` prefix nor
		// the extra line break that the logged report gets.
		EXPECT_STREQ(e.what(),
			"boom\n\nAt `dir/file.cpp:12`\n"
			"\nBuild identifier: `(no build identifier)`\n\nProduct version: `(no product version)`\n");
	}
	::testing::internal::GetCapturedStderr();
}

TEST_F(ErrorMode, unknown_modes_return_to_the_caller)
{
	for (int mode : {int(error::MODE_RETURN), 5, -1}) {
		error::set_error_mode(mode);
		error::exit_by_error_mode("text");
	}
	SUCCEED();
}

TEST(ErrorModeDeathTest, modes_two_and_four_exit_with_code_one)
{
	for (int mode : {error::MODE_EXIT, error::MODE_EXIT_NO_BOX}) {
		// The mode is set inside the child process, so the parent's mode needs no restoring.
		EXPECT_EXIT(
			{
				error::set_error_mode(mode);
				error::report_error("plain error text");
			},
			::testing::ExitedWithCode(1), literal_pattern("plain error text"))
			<< mode;
	}
}

TEST(ErrorModeDeathTest, mode_zero_without_debugger_breaks)
{
	EXPECT_EXIT(
		{
			error::set_error_mode(error::MODE_BREAK);
			error::exit_by_error_mode("text");
		},
		::testing::KilledBySignal(SIGTRAP), "");
}
