/*
 * Checks how failed assertions and fatal reports are worded, and how the process ends after them.
 * Tests of wording collect the report inside the test process, while tests that end the process
 * run in a death-test child, where changed hooks, modes and callbacks vanish with it. Hooks, error
 * mode, crash count and callbacks are global, so a test that changes them in the main process has
 * to put them back or use data that outlives it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "foundation/error/assert.h"
#include "foundation/error/crash_hooks.h"
#include "foundation/error/return_codes.h"
#include "support/memory_globals_fixture.h"
#include "test_support/sleeping_call.h"

namespace gorvane {
namespace {

using gorvane_test::report_text;

// Used as the exit hook to show the full 32-bit code, since a POSIX exit status carries only its
// low byte. It returns, and the process still ends with status 3, the low byte of 0xfa718003.
void print_exit_code(uint32_t code)
{
	std::fprintf(stderr, "exit code 0x%08x\n", code);
	std::fflush(stderr);
}

TEST(Assertion, with_a_condition_reports_the_assertion_failed_form)
{
	const std::string text =
		report_text([] { error::report_assert(12, "gorvane::f", "a/b.cpp", "x > 0", "Assertion failed"); });
	EXPECT_EQ(
		text, "Assertion failed\n\nAssertion failed `x > 0` at `a/b.cpp:12` in function `gorvane::f`\n");
}

TEST(Assertion, without_a_condition_reports_the_at_form)
{
	const std::string text =
		report_text([] { error::report_assert(3, "g", "c.cpp", nullptr, "went wrong"); });
	EXPECT_EQ(text, "went wrong\n\nAt `c.cpp:3` in function `g`\n");
}

TEST(Assertion, a_memory_failure_never_shows_its_condition)
{
	// A condition is passed in, yet the text takes the form used for a null condition.
	const std::string text =
		report_text([] { error::report_error_at(9, "h", "d.cpp", "p != nullptr", "out of memory"); });
	EXPECT_EQ(text, "out of memory\n\nAt `d.cpp:9` in function `h`\n");
}

TEST(Assertion, the_macro_formats_its_message_only_on_failure)
{
	int evaluated = 0;
	// Counts how often the message arguments are evaluated: they must not run when the check
	// passes, so callers may put costly expressions there.
	auto count = [&] { return ++evaluated; };
	GV_ASSERT_TEXT(true, "f", "true", "%d", count());
	EXPECT_EQ(evaluated, 0);
	const std::string text = report_text([&] { GV_ASSERT_TEXT(false, "f", "false", "value %d", count()); });
	EXPECT_EQ(evaluated, 1);
	// rfind with position 0 is a starts-with test; the rest of the text holds this file's path and
	// line, which are left open.
	EXPECT_EQ(text.rfind("value 1\n\nAssertion failed `false` at `", 0), 0u) << text;
}

TEST(CrashHandlerDeathTest, the_default_mode_shows_the_box_then_exits_with_the_fatal_code)
{
	// The pattern also fixes the order: log line first, then the box, then the exit hook.
	EXPECT_EXIT(
		{
			crash_hooks().exit = print_exit_code;
			GV_FAIL("gorvane::test", "the report %d", 1);
		},
		::testing::ExitedWithCode(3),
		"<<Crash>>the report 1.*Fatal Error!\nthe report 1.*exit code 0xfa718003");
}

TEST(CrashHandlerDeathTest, the_policy_override_changes_the_exit_code)
{
	// The override turns 0xfa718003 into 0xfa728003. The low byte stays 3, so only the code
	// printed by the hook can tell the two apart.
	EXPECT_EXIT(
		{
			crash_hooks().exit = print_exit_code;
			ReturnCode::set_policy_override(true);
			GV_FAIL("gorvane::test", "overridden");
		},
		::testing::ExitedWithCode(3), "exit code 0xfa728003");
}

TEST(CrashHandlerDeathTest, mode_4_exits_without_the_box)
{
	// The last print would appear only if the failed check came back to its caller.
	EXPECT_EXIT(
		{
			error::set_error_mode(error::EXIT_WITHOUT_BOX);
			GV_FAIL("gorvane::test", "quiet");
			std::fprintf(stderr, "returned\n");
		},
		::testing::ExitedWithCode(3),
		::testing::AllOf(::testing::HasSubstr("<<Crash>>quiet"),
			::testing::Not(::testing::HasSubstr("Fatal Error!")),
			::testing::Not(::testing::HasSubstr("returned"))));
}

TEST(CrashHandler, a_second_report_on_the_same_thread_is_logged_as_nested_and_a_third_ends_at_once)
{
	// Static, because a lambda that converts to a plain function pointer cannot capture a local.
	static std::string logged;
	void (*const log_error)(const char *, const char *) = crash_hooks().log_error;
	crash_hooks().log_error = [](const char *system, const char *text) {
		logged += std::string("[") + system + "] " + text;
	};
	// Throwing lets one thread report three times without ending the process; the crash state is
	// left alone between the rounds, so the second and third count as nested.
	error::set_error_mode(error::THROW);
	std::string texts[3];
	for (std::string &text : texts) {
		try {
			// One macro in a loop gives each report the same line number, which the comparison of
			// the first two texts relies on.
			GV_FAIL("gorvane::test", "nested");
		} catch (const std::runtime_error &e) {
			text = e.what();
		}
	}
	// Without this reset, later reports in this process would still count as nested.
	error::reset_crash_state();
	error::set_error_mode(error::EXIT);
	crash_hooks().log_error = log_error;
	EXPECT_EQ(texts[1], texts[0]);
	EXPECT_EQ(texts[2], "Crash in crash handler");
	// One entry for three reports: the hook is called only once.
	EXPECT_EQ(logged, "[Crash] Crash in crash handler!\n\n");
}

TEST(CrashHandler, the_fatal_box_cuts_its_text_to_4095_characters)
{
	const std::string text(5000, 'x');
	::testing::internal::CaptureStderr();
	fatal_error_box("%s", text.c_str());
	EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Fatal Error!\n" + text.substr(0, 4095) + "\n");
}

TEST(CrashHandlerDeathTest, only_the_first_out_of_memory_report_of_the_process_shows_its_box)
{
	// The pattern is anchored at both ends, so a second box would fail it. Reaching the print also
	// shows that out_of_memory returns.
	EXPECT_EXIT(
		{
			out_of_memory();
			out_of_memory();
			std::fprintf(stderr, "returned\n");
			std::exit(0);
		},
		::testing::ExitedWithCode(0),
		"^Fatal Error!\nOut of memory.\nPlease close all background applications and try "
		"again.\nreturned\n$");
}

TEST(CrashHandler, crash_callbacks_run_in_order_with_their_user_pointers)
{
	// Callbacks stay for the process's life: they record into a string that does too.
	static std::string order;
	error::add_crash_callback([](void *user) { *static_cast<std::string *>(user) += "a"; }, &order);
	error::add_crash_callback([](void *user) { *static_cast<std::string *>(user) += "b"; }, &order);
	report_text([] { GV_FAIL("gorvane::test", "callbacks"); });
	// Only the start is compared, so later runs of the callbacks may append more.
	EXPECT_EQ(order.substr(0, 2), "ab");
}

// A thread whose report loses the race must not carry on past its failed check while the owner
// is ending the process. The owner ends it only once the loser has either carried on (stage 3) or
// sleeps in its wait for the exit, however long load keeps it from getting there.
TEST(CrashHandlerDeathTest, the_losing_thread_of_two_reports_waits_for_the_exit)
{
	EXPECT_EXIT(
		{
			static std::atomic<int> stage{0};
			static std::atomic<pid_t> second_id{0};
			error::add_crash_callback(
				[](void *) {
					// Stage 1 means the owner is inside its crash callback, 2 that the second
					// thread is about to report, and 3 that its report came back, which must not
					// happen.
					stage = 1;
					while (stage < 2)
						std::this_thread::yield();
					// Stage is read again after a failed wait, because the second thread may have
					// carried on meanwhile; that case prints its own message.
					if (!test_support::wait_until_asleep_in(
							second_id, test_support::is_clock_sleep, [] { return stage == 3; }) &&
						stage != 3) {
						std::fprintf(stderr, "the second thread was not seen\n");
						std::fflush(stderr);
					}
				},
				nullptr);
			std::thread second([] {
				// Stored before stage 2 is set, so the callback has a valid id once it stops
				// waiting.
				second_id = test_support::current_thread_id();
				while (stage != 1)
					std::this_thread::yield();
				stage = 2;
				GV_FAIL("gorvane::second", "second report");
				// Printed and flushed before stage 3, which releases the owner to end the process.
				std::fprintf(stderr, "second thread carried on\n");
				std::fflush(stderr);
				stage = 3;
			});
			second.detach();
			GV_FAIL("gorvane::first", "first report");
		},
		::testing::ExitedWithCode(3),
		::testing::AllOf(::testing::HasSubstr("first report"),
			::testing::Not(::testing::HasSubstr("carried on")),
			::testing::Not(::testing::HasSubstr("not seen"))));
}

// Two reports begun at the same moment: the one that loses the race waits for the exit however
// close behind it comes. Repeated, because the closest races are rare (fewer times under the
// sanitizers, where each run is a slow process start).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int CLOSE_RACE_RUNS = 10;
#else
constexpr int CLOSE_RACE_RUNS = 100;
#endif

TEST(CrashHandlerDeathTest, a_report_that_loses_by_a_hair_still_waits_for_the_exit)
{
	for (int run = 0; run < CLOSE_RACE_RUNS; ++run) {
		// The status is 3 whoever wins, so only the stderr text reveals a thread that carried on.
		// Each run has its own child, so the ready count starts at 0.
		EXPECT_EXIT(
			{
				static std::atomic<int> ready{0};
				// Both sides run the same steps, so that they meet at the crash counter together.
				auto report = [] {
					++ready;
					// Spins without yielding, so that both threads leave the loop as close
					// together as possible.
					while (ready != 2) {
					}
					GV_FAIL("gorvane::test", "report");
					std::fprintf(stderr, "a thread carried on\n");
					std::fflush(stderr);
				};
				std::thread(report).detach();
				report();
			},
			::testing::ExitedWithCode(3), ::testing::Not(::testing::HasSubstr("carried on")));
	}
}

} // namespace
} // namespace gorvane
