/*
 * Checks the bit arithmetic on 32-bit return codes and the pause count of the deadlock detector.
 * The return code tests run tables of inputs and expected codes against a static override switch.
 * The detector tests install a detector and drive it through free functions, so a test that stays
 * in this process uninstalls its local detector before that goes out of scope.
 */
#include <gtest/gtest.h>

#include "foundation/error/deadlock_detector.h"
#include "foundation/error/return_codes.h"
#include "support/memory_globals_fixture.h"

namespace gorvane {
namespace {

TEST(ReturnCode, with_upload_policy_sets_the_default_policy_on_every_code_but_zero)
{
	// The cases differ in bits 16 and 17: 0xfa708003 gains 0x10000, and in 0xfa728003 the 0x20000
	// is replaced by 0x10000.
	const struct
	{
		uint32_t code, expected;
	} cases[] = {{0, 0}, {0xfa708003u, 0xfa718003u}, {0xfa728003u, 0xfa718003u}, {0xfa718003u, 0xfa718003u},
		{1, 0x10001u}};
	for (const auto &c : cases)
		EXPECT_EQ(ReturnCode::with_upload_policy(c.code), c.expected) << std::hex << c.code;
}

TEST(ReturnCode, override_policy_applies_the_override_to_crash_codes_only)
{
	const struct
	{
		uint32_t code;
		bool override_on;
		uint32_t expected;
	} cases[] = {{0xfa718003u, false, 0xfa718003u}, {0xfa718003u, true, 0xfa728003u},
		{0x00010001u, false, 0x00010001u}, {0x00010001u, true, 0x00010001u}, {0, true, 0},
		{0xfa728003u, true, 0xfa728003u}};
	for (const auto &c : cases) {
		ReturnCode::set_policy_override(c.override_on);
		EXPECT_EQ(ReturnCode::override_policy(c.code), c.expected)
			<< std::hex << c.code << " " << c.override_on;
	}
	// The switch is static and would reach later tests, and fatal_exit_code is expected here
	// without the override.
	ReturnCode::set_policy_override(false);
	EXPECT_EQ(ReturnCode::fatal_exit_code(), 0xfa718003u);
}

TEST(ReturnCode, a_nonzero_code_without_policy_is_a_failed_assertion)
{
	const std::string text = gorvane_test::report_text([] { ReturnCode::override_policy(1); });
	EXPECT_NE(text.find("Missing policy in error code.\n\nAssertion failed `(type & UPLOAD_POLICY_MASK) != "
						"ReturnCode::UPLOAD_POLICY_NONE` at `"),
		std::string::npos)
		<< text;
	EXPECT_NE(text.find(":65` in function `ReturnCode::override_policy`"), std::string::npos) << text;
}

TEST(DeadlockDetector, pause_and_unpause_count_holders_only_while_a_detector_exists)
{
	EXPECT_FALSE(deadlock_detector::exists());
	deadlock_detector::pause();
	deadlock_detector::unpause();
	DeadlockDetector detector;
	// A nonzero start, so that the later 0 proves that unpause reset it.
	detector._ticks_since_unpause = 7;
	deadlock_detector::install(&detector);
	{
		deadlock_detector::PauseScope scope;
		EXPECT_EQ(detector.holders.load(), 1);
	}
	EXPECT_EQ(detector.holders.load(), 0);
	EXPECT_EQ(detector._ticks_since_unpause, 0u);
	deadlock_detector::install(nullptr);
}

TEST(DeadlockDetectorDeathTest, an_unpause_without_its_pause_is_a_failed_assertion)
{
	// The statement runs in a child process, so the installed detector does not reach other tests.
	EXPECT_EXIT(
		{
			static DeadlockDetector detector;
			deadlock_detector::install(&detector);
			deadlock_detector::unpause();
		},
		::testing::ExitedWithCode(3),
		"Assertion failed `holders >= 0`.*in function `DeadlockDetector::unpause`");
}

} // namespace
} // namespace gorvane
