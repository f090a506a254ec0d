/*
 * Checks how error::format shortens long texts and reuses its 32 result buffers, so a returned
 * pointer keeps its text for only 31 more calls.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/error/error.h"
#include "support/memory_globals_fixture.h"

namespace gorvane {
namespace {

class Format : public gorvane_test::MemoryGlobals
{};

TEST_F(Format, texts_up_to_2047_characters_come_back_whole)
{
	const std::string text(2047, 'a');
	EXPECT_EQ(error::format("%s", text.c_str()), text);
}

TEST_F(Format, longer_texts_keep_their_first_1008_and_last_1024_characters)
{
	for (size_t length : {size_t(2048), size_t(5000), size_t(300000)}) {
		std::string text;
		// The repeating alphabet makes a cut that is off by one character visible.
		for (size_t i = 0; i < length; ++i)
			text += char('a' + i % 26);
		const std::string result = error::format("%s", text.c_str());
		// 1008 + 9 for the marker and its newlines + 1024 = 2041.
		EXPECT_EQ(result.size(), 2041u);
		EXPECT_EQ(result, text.substr(0, 1008) + "\n\n[...]\n\n" + text.substr(length - 1024)) << length;
	}
}

TEST_F(Format, a_text_beyond_the_largest_scratch_is_cut_to_2047_characters)
{
	const std::string text(524288, 'x');
	EXPECT_EQ(error::format("%s", text.c_str()), text.substr(0, 2047));
}

TEST_F(Format, the_33rd_call_reuses_the_buffer_of_the_first)
{
	const char *first = error::format("first");
	for (int i = 0; i < 31; ++i)
		EXPECT_NE(error::format("%d", i), first);
	// EXPECT_EQ on two char pointers compares addresses; the next line compares the text.
	EXPECT_EQ(error::format("again"), first);
	EXPECT_STREQ(first, "again");
}

} // namespace
} // namespace gorvane
