/*
 * Checks the printf-like formatter that returns a pointer into one of 16 reused buffers. Texts up
 * to 2047 characters come back whole, longer ones keep only head and tail, and from 524288
 * characters on only the first 2047 remain.
 */
#include "foundation/error/format.h"

#include <gtest/gtest.h>

#include <string>

using gorvane::error::format;

namespace {

// A text of n characters where every position differs from its neighbours, so cuts are visible.
std::string numbered_text(size_t n)
{
	std::string s(n, ' ');
	for (size_t i = 0; i < n; ++i)
		s[i] = char('a' + i % 26);
	return s;
}

} // namespace

TEST(Format, formats_like_printf)
{
	EXPECT_STREQ(format("%s %d %05.1f %x", "abc", -7, 2.25, 255u), "abc -7 002.2 ff");
}

TEST(Format, returns_texts_up_to_2047_characters_whole)
{
	for (size_t n : {0u, 1u, 2046u, 2047u}) {
		std::string text = numbered_text(n);
		EXPECT_EQ(format("%s", text.c_str()), text) << n;
	}
}

TEST(Format, abbreviates_long_texts_to_head_and_tail)
{
	for (size_t n : {2048u, 2049u, 5000u, 524287u}) {
		std::string text = numbered_text(n);
		// Head, marker and tail make 1008 + 9 + 1024 = 2041 characters, which stays within 2047.
		// For n = 2048 only the 16 characters in the middle are lost.
		std::string expected = text.substr(0, 1008) + "\n\n[...]\n\n" + text.substr(n - 1024);
		EXPECT_EQ(format("%s", text.c_str()), expected) << n;
	}
}

TEST(Format, cuts_texts_beyond_the_largest_scratch_to_2047_characters)
{
	for (size_t n : {524288u, 600000u}) {
		std::string text = numbered_text(n);
		EXPECT_EQ(format("%s", text.c_str()), text.substr(0, 2047)) << n;
	}
}

TEST(Format, reuses_the_first_buffer_on_the_seventeenth_call)
{
	const char *first = format("first");
	for (int i = 0; i < 15; ++i)
		EXPECT_STREQ(first, "first") << i;
	const char *seventeenth = nullptr;
	// With the call above this makes 17, so the last one, at i = 15, writes `call 17` over the
	// first text. A caller must not keep a result for longer than 15 further calls.
	for (int i = 0; i < 16; ++i)
		seventeenth = format("call %d", i + 2);
	EXPECT_EQ(seventeenth, first);
	EXPECT_STREQ(first, "call 17");
}
