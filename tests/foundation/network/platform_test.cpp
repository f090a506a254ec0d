/*
 * Checks the platform names in both directions, from index to name and from text to membership,
 * and then which stream print_to_console picks for a level.
 */
#include "foundation/network/console.h"
#include "foundation/network/platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace gorvane;

namespace {

TEST(platform, names_by_index)
{
	const char *expected[] = {"win32", "android", "macosx", "ios", "ps4", "xb1", "web", "linux", "uwp"};
	ASSERT_EQ(platform_count(), 9u);
	for (uint32_t i = 0; i < 9; ++i) {
		EXPECT_STREQ(platform_name(i), expected[i]);
		EXPECT_TRUE(is_platform_name(expected[i]));
	}
	// 9 is the first index past the last name and 0xffffffff the largest uint32_t; both give null.
	EXPECT_EQ(platform_name(9), nullptr);
	EXPECT_EQ(platform_name(0xffffffffu), nullptr);
}

TEST(platform, membership_is_exact_and_case_sensitive)
{
	const char *not_names[] = {"UWP", "Linux", "win", "win32 ", "", "xb1x"};
	for (const char *text : not_names)
		EXPECT_FALSE(is_platform_name(text)) << text;
}

TEST(print_to_console, errors_go_to_stderr_and_the_rest_to_stdout)
{
	for (uint32_t level : {0u, 1u, 2u, 3u}) {
		::testing::internal::CaptureStdout();
		::testing::internal::CaptureStderr();
		print_to_console(level, "[%s] %u", "x", level);
		std::fflush(stdout);
		const std::string out = ::testing::internal::GetCapturedStdout();
		const std::string err = ::testing::internal::GetCapturedStderr();
		const std::string text = "[x] " + std::to_string(level);
		// For level 2 stderr must hold "[x] 2" and stdout nothing; for 0, 1 and 3 the two change
		// places.
		EXPECT_EQ(level == 2 ? err : out, text) << level;
		EXPECT_EQ(level == 2 ? out : err, "") << level;
	}
}

} // namespace
