/*
 * Checks what error::report_assert logs, shows and runs before the process exits or an exception
 * is thrown, depending on the error mode. Tests of the exiting modes use EXPECT_EXIT, which runs
 * the statement in a child process and matches its stderr, so callbacks, modes and identifiers set
 * there do not reach later tests. Tests of the throwing mode stay in this process and catch
 * std::runtime_error. The expected texts are put together from shared constants for one fixed
 * report.
 */
#include "foundation/error/assert.h"
#include "foundation/error/error.h"

#include "test_support/literal_pattern.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

using namespace gorvane;
using test_support::literal_pattern;

namespace {

const std::string HEADER = "Error in f:12, build (no build identifier)\n\n";
const std::string MESSAGE = "Assertion failed: x > 0\n\n";
// MESSAGE already ends in two line feeds; the log adds three more, the box one.
const std::string LOGGED = "[Crash] " + HEADER + MESSAGE + "\n\n\n";
const std::string BOX = "Fatal Error!\n\n" + HEADER + MESSAGE + "\n";

// Fixed line and function names keep the expected text independent of where this code stands.
void fail_x_at_line_12() { error::report_assert(12, "f", "Assertion failed: %s\n\n", "x > 0"); }

// Writes its 8 bytes of data, as text, to stderr.
void print_data(void *data)
{
	// The ninth byte stays zero and ends the text, so callers must pass at least 8 bytes.
	char text[9] = {};
	std::memcpy(text, data, 8);
	std::fprintf(stderr, "callback %s\n", text);
}

void assert_again(void *) { error::report_assert(7, "g", "Assertion failed: %s\n\n", "again"); }

// Mode 1 for one test, the default mode 2 again after it.
class ThrowingMode : public testing::Test
{
protected:
	void SetUp() override { error::set_error_mode(error::THROW); }
	void TearDown() override { error::set_error_mode(error::EXIT); }
};

// The anchors make the match cover the whole of stderr, so extra output before or after fails the
// test.
std::string whole(const std::string &text) { return "^" + literal_pattern(text) + "$"; }

} // namespace

TEST(ReportAssert2013DeathTest, logs_the_report_shows_the_box_and_exits_with_1)
{
	EXPECT_EXIT(fail_x_at_line_12(), testing::ExitedWithCode(1), whole(LOGGED + BOX));
}

TEST(ReportAssert2013DeathTest, the_check_macro_passes_its_condition_text)
{
	EXPECT_EXIT(
		{
			const int x = 0;
			GV_ASSERT_MESSAGE(x > 0, "value %d of %s", x, "x");
		},
		testing::ExitedWithCode(1), literal_pattern("Assertion failed: x > 0\n\nvalue 0 of x\n\n\n"));
}

TEST(ReportAssert2013DeathTest, crash_callbacks_run_in_slot_order_after_the_box)
{
	// One removal by function clears all four entries registered with it, whatever their data; the
	// freed slots then take "one....." and "two.....".
	EXPECT_EXIT(
		{
			error::add_crash_callback(print_data, "first...");
			error::add_crash_callback(print_data, "second..");
			error::add_crash_callback(print_data, "third...");
			error::add_crash_callback(print_data, "fourth..");
			error::remove_crash_callback(print_data);
			error::add_crash_callback(print_data, "one.....");
			error::add_crash_callback(print_data, "two.....");
			fail_x_at_line_12();
		},
		testing::ExitedWithCode(1), whole(LOGGED + BOX + "callback one.....\ncallback two.....\n"));
}

TEST(ReportAssert2013DeathTest, a_fifth_crash_callback_is_reported)
{
	// There are four slots, so the fifth pass of the loop raises the report.
	EXPECT_EXIT(
		{
			for (int i = 0; i < 5; ++i)
				error::add_crash_callback(print_data, "12345678");
		},
		testing::ExitedWithCode(1),
		literal_pattern("Assertion failed: false\n\nToo many crash cleanup functions."));
}

TEST(ReportAssert2013DeathTest, mode_4_shows_no_box_but_runs_the_callbacks)
{
	EXPECT_EXIT(
		{
			error::set_error_mode(error::NO_BOX_EXIT);
			error::add_crash_callback(print_data, "cleanup.");
			fail_x_at_line_12();
		},
		testing::ExitedWithCode(1), whole(LOGGED + "callback cleanup.\n"));
}

TEST(ReportAssert2013DeathTest, a_report_inside_a_report_is_marked_and_the_third_ends_at_once)
{
	// The callback reports while the first report is still running, which puts the "Crash in crash
	// handler!" line before the second. The pattern is not anchored, so text after the second
	// message is left unchecked.
	EXPECT_EXIT(
		{
			error::add_crash_callback(assert_again, "........");
			fail_x_at_line_12();
		},
		testing::ExitedWithCode(1),
		literal_pattern(LOGGED + BOX +
			"[Crash] Crash in crash handler!\n\n\n[Crash] Error in g:7, build (no build "
			"identifier)\n\nAssertion failed: again\n\n"));
}

TEST(ReportAssert2013DeathTest, system_information_and_build_identifier_are_logged)
{
	EXPECT_EXIT(
		{
			error::set_build_identifier("b-42");
			error::set_build_identifier("");
			error::set_system_information("cpu: test");
			error::set_error_mode(error::NO_BOX_EXIT);
			fail_x_at_line_12();
		},
		testing::ExitedWithCode(1),
		whole(
			"[Crash] Error in f:12, build b-42\n\n" + MESSAGE + "\n\n\n[System information] \ncpu: test\n"));
}

TEST_F(ThrowingMode, mode_1_throws_the_message_without_the_header)
{
	try {
		fail_x_at_line_12();
		FAIL() << "no throw";
	} catch (const std::runtime_error &e) {
		EXPECT_STREQ(e.what(), MESSAGE.c_str());
	}
}

// The nesting count and the handler's lock are given back when a report throws: later reports, on
// this thread or another, are plain reports again.
TEST_F(ThrowingMode, reports_after_a_throw_start_again_at_the_first_level)
{
	for (int i = 0; i < 3; ++i)
		EXPECT_THROW(fail_x_at_line_12(), std::runtime_error);
	std::string from_other_thread;
	// The exception is caught inside the thread, because one leaving a thread's function would end
	// the process.
	std::thread other([&] {
		try {
			fail_x_at_line_12();
		} catch (const std::runtime_error &e) {
			from_other_thread = e.what();
		}
	});
	other.join();
	EXPECT_EQ(from_other_thread, MESSAGE);
}

namespace {
// The callback is a lambda without captures, so its results go into globals.
int pre_crash_calls = 0;
std::string pre_crash_message;
} // namespace

TEST_F(ThrowingMode, the_pre_crash_callback_runs_for_the_first_report_only)
{
	pre_crash_calls = 0;
	error::set_pre_crash_callback([](const char *message, int) {
		++pre_crash_calls;
		pre_crash_message = message;
	});
	EXPECT_THROW(fail_x_at_line_12(), std::runtime_error);
	EXPECT_THROW(fail_x_at_line_12(), std::runtime_error);
	// Two reports were thrown, yet the callback ran once.
	EXPECT_EQ(pre_crash_calls, 1);
	EXPECT_EQ(pre_crash_message, MESSAGE);
}

TEST(ErrorSettings2013, an_empty_build_identifier_keeps_the_previous_one)
{
	const char *before = error::build_identifier();
	error::set_build_identifier("");
	EXPECT_STREQ(error::build_identifier(), before);
	// The identifier stays set in this process. The tests expecting "(no build identifier)" are
	// not affected, since gtest runs suites whose names end in DeathTest first.
	error::set_build_identifier("b1");
	EXPECT_STREQ(error::build_identifier(), "b1");
	error::set_build_identifier("");
	EXPECT_STREQ(error::build_identifier(), "b1");
}
