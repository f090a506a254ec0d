/*
 * Feeds byte strings, good and malformed, to the UTF-8 helpers and compares exact results. The
 * first test finds where valid text ends, the second repairs bad bytes into U+FFFD, and the third
 * escapes text for a terminal. The last two append to a fresh StringStream for each case.
 */
#include "foundation/collection/string_stream.h"
#include "foundation/memory/system_allocator.h"
#include "foundation/network/utf8_text.h"

#include <gtest/gtest.h>

#include <string>

namespace gorvane {
namespace {

// Keeps zero bytes inside a literal: sizeof counts them, and the 1 taken off is the closing zero.
// Built from a plain pointer, "a\0b" would end after the a.
#define BYTES(literal) std::string(literal, sizeof(literal) - 1)

TEST(utf8_text, the_valid_prefix_stops_at_the_first_byte_of_no_valid_sequence)
{
	const struct
	{
		std::string text;
		uint32_t valid;
	} cases[] = {
		{"", 0},
		{"plain ascii text, longer than a word", 36},
		{"caf\xc3\xa9", 5},
		{"\xe2\x82\xac\xf0\x9f\x98\x80", 7},
		{"\xef\xbf\xbf", 3},
		{"\xf4\x8f\xbf\xbf", 4},
		{"ab\xff", 2},
		{"\xfe\xff", 0},
		{"\x80", 0},
		{"\xc0\xaf", 0}, // overlong '/'
		{"\xc1\xbf", 0}, // overlong
		{"\xe0\x80\xaf", 0}, // overlong
		{"\xf0\x80\x80\xaf", 0}, // overlong
		{"\xed\xa0\x80", 0}, // surrogate U+D800
		{"\xed\x9f\xbf", 3}, // U+D7FF
		{"\xf4\x90\x80\x80", 0}, // above U+10FFFF
		{"\xf5\x80\x80\x80", 0},
		{"12345678\xc3", 8}, // cut short at the end
		{"\xe2\x82", 0},
		{"\xe2\x28\xa1", 0},
		{BYTES("a\0b"), 3},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(c.valid, utf8_text::valid_prefix(c.text.data(), uint32_t(c.text.size()))) << c.text;
		EXPECT_EQ(c.valid == c.text.size(), utf8_text::is_valid(c.text.data(), uint32_t(c.text.size())));
	}
}

TEST(utf8_text, repairing_replaces_each_bad_byte_and_keeps_the_rest)
{
	// Replacement goes by byte, not by sequence: the three bytes of the surrogate ed a0 80 become
	// three U+FFFD.
	const struct
	{
		std::string in, out;
	} cases[] = {
		{"fine \xc3\xa9", "fine \xc3\xa9"},
		{"\xff\xfe", "\xef\xbf\xbd\xef\xbf\xbd"},
		{"a\xed\xa0\x80z", "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdz"},
		{"end\xe2\x82", "end\xef\xbf\xbd\xef\xbf\xbd"},
	};
	for (const auto &c : cases) {
		SystemAllocator a;
		StringStream s(a);
		utf8_text::append_repaired(s, c.in.data(), uint32_t(c.in.size()));
		EXPECT_EQ(c.out, std::string(s.c_str(), s.size())) << c.in;
		EXPECT_TRUE(utf8_text::is_valid(s.c_str(), s.size()));
	}
}

TEST(utf8_text, escaping_leaves_nothing_a_terminal_would_obey)
{
	const struct
	{
		std::string in, out;
	} cases[] = {
		{"plain \xc3\xa9 text\nnext\tline", "plain \xc3\xa9 text\nnext\tline"},
		{"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
		{"\r\x7f\x08", "\\x0d\\x7f\\x08"},
		{"\xc2\x9b"
		 "31m",
			"\\u009b31m"}, // C1 control sequence introducer
		{"\xc2\xa0", "\xc2\xa0"}, // no-break space is printable
		{"\xff\xfe", "\\xff\\xfe"},
		{"back\\slash", "back\\\\slash"},
		{BYTES("nul\0"), "nul\\x00"},
	};
	for (const auto &c : cases) {
		SystemAllocator a;
		StringStream s(a);
		utf8_text::append_escaped(s, c.in.data(), uint32_t(c.in.size()));
		EXPECT_EQ(c.out, std::string(s.c_str(), s.size())) << c.in;
	}
}

} // namespace
} // namespace gorvane
