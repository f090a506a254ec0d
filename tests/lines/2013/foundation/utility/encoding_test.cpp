/*
 * Round-trips single code points through UTF-8, then whole texts between UTF-8 and 16-bit units.
 * The two sizing functions count the terminating zero, so a caller can size a buffer with them and
 * pass that same number to the conversion. Bad input and short buffers end the process with exit
 * code 1, which is why those cases run as death tests.
 */
#include "foundation/utility/encoding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace gorvane;

TEST(Encoding2013, utf8_encode_writes_by_the_code_point_range)
{
	const struct
	{
		uint32_t code_point;
		const char *bytes;
	} cases[] = {
		{0x41, "\x41"},
		{0x7F, "\x7F"},
		{0x80, "\xC2\x80"},
		{0x7FF, "\xDF\xBF"},
		{0x800, "\xE0\xA0\x80"},
		{0xE9, "\xC3\xA9"},
		{0xFFFF, "\xEF\xBF\xBF"},
		{0x10000, "\xF0\x90\x80\x80"},
		{0x10FFFF, "\xF4\x8F\xBF\xBF"},
	};
	for (const auto &c : cases) {
		// The longest sequence is four bytes, so at least one zero always follows what was
		// written.
		char out[5] = {};
		char *end = encoding::utf8_encode(c.code_point, out);
		EXPECT_EQ(std::string(out, end), std::string(c.bytes)) << std::hex << c.code_point;
		uint32_t decoded = 0;
		EXPECT_EQ(encoding::utf8_decode(out, decoded), end);
		EXPECT_EQ(decoded, c.code_point);
		// The first byte alone tells the length: 0xC2 in the 0x80 case gives 2, the same as end -
		// out.
		EXPECT_EQ(encoding::utf8_codepoint_bytes(static_cast<unsigned char>(out[0])), uint32_t(end - out));
	}
}

TEST(Encoding2013, utf8_and_ucs2_convert_both_ways)
{
	const char *text = "a\xC3\xA9\xE2\x82\xAC"; // a, é, €
	// Three characters and the terminating zero make 4.
	EXPECT_EQ(encoding::utf8_token_count(text), 4u);
	EXPECT_EQ(encoding::utf8_token_count(""), 1u);
	char16_t wide[4];
	encoding::utf8_to_ucs2(text, wide, 4);
	EXPECT_EQ(wide[0], u'a');
	EXPECT_EQ(wide[1], u'\u00e9');
	EXPECT_EQ(wide[2], u'\u20ac');
	EXPECT_EQ(wide[3], 0);
	// One byte for a, two for é, three for € and one for the zero make 7.
	EXPECT_EQ(encoding::ucs2_utf8_size(wide), 7u);
	char back[7];
	encoding::ucs2_to_utf8(wide, back, 7);
	EXPECT_STREQ(back, text);
}

TEST(Encoding2013, code_points_above_16_bits_keep_their_low_bits_in_ucs2)
{
	char16_t wide[2];
	encoding::utf8_to_ucs2("\xF0\x9F\x98\x80", wide, 2); // U+1F600
	// 0x1F600 is cut to its low 16 bits, 0xF600; no surrogate pair is written.
	EXPECT_EQ(wide[0], char16_t(0xF600));
}

TEST(Encoding2013DeathTest, bad_input_and_small_buffers_are_reported)
{
	char out[4] = {};
	EXPECT_EXIT(encoding::utf8_encode(0x110000, out), testing::ExitedWithCode(1), "Cannot encode character");
	uint32_t c;
	// 0xC3 announces one more byte, but '(' is 0x28 and 0x28 & 0xC0 is 0, not 0x80.
	EXPECT_EXIT(encoding::utf8_decode("\xC3(x", c), testing::ExitedWithCode(1),
		"Assertion failed: \\(d&0xC0\\)==0x80\n\nArchive not utf-8 encoded");
	EXPECT_EXIT(encoding::utf8_codepoint_bytes(0x80), testing::ExitedWithCode(1),
		"Length on part of utf-8 character");
	char16_t wide[2];
	EXPECT_EXIT(encoding::utf8_to_ucs2("abc", wide, 2), testing::ExitedWithCode(1),
		"unsigned\\(b - ucs2\\) < tokens");
	char narrow[3];
	// Two é need four bytes and a zero, one é and a zero just fill the three given.
	EXPECT_EXIT(encoding::ucs2_to_utf8(u"\u00e9\u00e9", narrow, 3), testing::ExitedWithCode(1),
		"unsigned\\(b - utf8\\) < size");
}
