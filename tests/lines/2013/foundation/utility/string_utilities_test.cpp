/*
 * Checks text searches, bounded copies and appends, functions that build a DynamicString, hex
 * dumps and the platform name table. The bounded functions count the terminating zero in the size
 * they are given and cut what does not fit, but appending to a buffer that is already full is
 * reported as an error. Functions that return a new string take the allocator for it as their last
 * argument.
 */
#include "foundation/utility/string_utilities.h"

#include "memory_globals_scope.h"

#include <gtest/gtest.h>

#include <string>

using namespace gorvane;
using foundation_2013_test::CountingAllocator;

TEST(Strings2013, searches)
{
	EXPECT_EQ(string::index_of("abcabc", "bc"), 1);
	EXPECT_EQ(string::index_of("abc", ""), 0);
	EXPECT_EQ(string::index_of("ab", "abc"), -1);
	EXPECT_EQ(string::last_index_of("abcabc", "bc"), 4);
	// An empty text is found at both ends: at 0 when searching forwards and at the length, 3, when
	// searching backwards.
	EXPECT_EQ(string::last_index_of("abc", ""), 3);
	EXPECT_EQ(string::last_index_of("abc", "x"), -1);
	EXPECT_TRUE(string::contains_char("abc", 'c'));
	EXPECT_FALSE(string::contains_char("abc", 'd'));
	// With no characters to object to, the empty text consists of any set.
	EXPECT_TRUE(string::consists_of("", "ab"));
	EXPECT_TRUE(string::consists_of("abba", "ab"));
	EXPECT_FALSE(string::consists_of("abc", "ab"));
	EXPECT_TRUE(string::begins_with("abc", ""));
	EXPECT_TRUE(string::begins_with("abc", "ab"));
	// A suffix longer than the text must be refused by length, before a comparison would start
	// ahead of the text.
	EXPECT_FALSE(string::ends_with("bc", "abc"));
	EXPECT_TRUE(string::ends_with("abc", ""));
	EXPECT_TRUE(string::ends_with_wide(u"file.kvx", u".kvx"));
	EXPECT_EQ(string::length_wide(u"abc"), 3u);
	// An array and not a pointer to a literal, because to_upper changes the text in place.
	char upper[] = "aZ9b";
	string::to_upper(upper);
	EXPECT_STREQ(upper, "AZ9B");
}

TEST(Strings2013, utf8_truncate_copy_keeps_whole_sequences)
{
	const char *text = "a\xC3\xA9"; // a, é
	// With n = 3 there is room for two bytes and the zero. The second byte would be the first half
	// of é, so the whole character is dropped and "a" remains.
	const struct
	{
		uint32_t n;
		const char *kept;
	} cases[] = {{1, ""}, {2, "a"}, {3, "a"}, {4, "a\xC3\xA9"}, {9, "a\xC3\xA9"}};
	for (const auto &c : cases) {
		char out[10];
		// Filled with x so that a write at out[n], the first byte past the limit, shows up.
		std::memset(out, 'x', sizeof out);
		string::utf8_truncate_copy(out, text, c.n);
		EXPECT_STREQ(out, c.kept) << c.n;
		EXPECT_EQ(out[c.n], 'x') << "wrote past n";
	}
}

// Continuation bytes all the way down used to be cleared before the destination.
TEST(Strings2013, utf8_truncate_copy_of_continuation_bytes_stays_inside_the_buffer)
{
	// The middle four bytes are the destination, with a G on each side. No byte of the source
	// starts a character, so a search backwards for a start must stop at the destination's first
	// byte and leave an empty text.
	char guarded[6] = {'G', 0, 0, 0, 0, 'G'};
	string::utf8_truncate_copy(guarded + 1, "\x80\x80\x80\x80\x80", 4);
	EXPECT_EQ(guarded[0], 'G');
	EXPECT_EQ(guarded[1], 0);
	EXPECT_EQ(guarded[5], 'G');
}

TEST(Strings2013, copy_wide_and_appends_respect_their_buffers)
{
	char16_t wide[4];
	string::copy_wide(wide, u"abcdef", 4);
	EXPECT_EQ(std::u16string(wide), u"abc");
	char buffer[8] = "ab";
	// The 8 is the size of the whole buffer, not the room left: "ab", five more characters and the
	// zero fill it.
	string::append_to_buffer(buffer, "cdefghij", sizeof buffer);
	EXPECT_STREQ(buffer, "abcdefg");
	char16_t wide_buffer[5] = u"ab";
	// The size counts 16-bit units, not bytes.
	string::append_to_buffer_wide(wide_buffer, u"cdef", 5);
	EXPECT_EQ(std::u16string(wide_buffer), u"abcd");
}

TEST(Strings2013DeathTest, append_to_a_full_buffer_is_reported)
{
	char text[8] = "abcd";
	// The text is already 4 long and the stated size is 4, so not even its own zero fits.
	EXPECT_EXIT(string::append_to_buffer(text, "x", 4), testing::ExitedWithCode(1),
		"Assertion failed: size < dest_size\n\nTarget string is too long.");
}

TEST(Strings2013, split_join_replace)
{
	CountingAllocator a;
	{
		DynamicString before(a), after(a);
		string::split("key=value", "=", before, after);
		EXPECT_STREQ(before.c_str(), "key");
		EXPECT_STREQ(after.c_str(), "value");
		// Without the separator the whole text goes to before, and after is emptied of the "value"
		// left by the previous call.
		string::split("key=value", ":", before, after);
		EXPECT_STREQ(before.c_str(), "key=value");
		EXPECT_STREQ(after.c_str(), "");

		DynamicString joined(a);
		const char *parts[] = {"a", "bb", "c"};
		string::join(parts, 0, ", ", joined);
		EXPECT_STREQ(joined.c_str(), "");
		string::join(parts, 3, ", ", joined);
		EXPECT_STREQ(joined.c_str(), "a, bb, c");
		// Position 1 and length 2 cover the first ", ".
		string::replace(joined, 1, 2, "+");
		EXPECT_STREQ(joined.c_str(), "a+bb, c");
		// Seven characters and the zero: size counts the terminator.
		EXPECT_EQ(joined.size(), 8u);
	}
}

TEST(Strings2013, new_strings_from_texts)
{
	CountingAllocator a;
	const struct
	{
		// A run of capitals stays one word, and its last capital starts the next: XMLParser splits
		// before the P.
		const char *in, *snake;
	} snakes[] = {{"FooBar", "foo_bar"}, {"XMLParser", "xml_parser"}, {"foo", "foo"}, {"", ""}};
	for (const auto &c : snakes)
		EXPECT_STREQ(string::camel_to_snake(c.in, a).c_str(), c.snake) << c.in;
	EXPECT_STREQ(string::remove_char("a-b-c", '-', a).c_str(), "abc");
	// A start past the end gives an empty text, and in the next line a count past the end stops at
	// the end.
	EXPECT_STREQ(string::substring("abc", 5, 2, a).c_str(), "");
	EXPECT_STREQ(string::substring("abc", 1, 10, a).c_str(), "bc");
	EXPECT_STREQ(string::trim(" \t\r\nab c \n", a).c_str(), "ab c");
	EXPECT_STREQ(string::trim(" \t ", a).c_str(), "");
}

TEST(Strings2013, hex_dump_lines)
{
	CountingAllocator a;
	const unsigned char bytes[] = {0x41, 0x42, 0x0A};
	// The missing fourth column is filled with spaces so that the text column lines up with full
	// rows, and the unprintable 0x0A is shown as a dot.
	EXPECT_STREQ(string::hex_dump(bytes, 3, 4, true, a).c_str(), "41 42 0a       AB.\n");
	EXPECT_STREQ(string::hex_dump(bytes, 3, 2, false, a).c_str(), "41 42 \n0a    \n");
	EXPECT_STREQ(string::hex_dump(bytes, 0, 4, true, a).c_str(), "");
}

TEST(Strings2013DeathTest, hex_dump_needs_1_to_48_columns)
{
	CountingAllocator *a = new CountingAllocator;
	EXPECT_EXIT(string::hex_dump("x", 1, 0, false, *a), testing::ExitedWithCode(1), "columns >= 1");
	EXPECT_EXIT(
		string::hex_dump("x", 1, 49, false, *a), testing::ExitedWithCode(1), "columns <= MAX_DUMP_COLUMNS");
	delete a;
}

TEST(Platform2013, names_and_spaces)
{
	EXPECT_EQ(platform_count(), 7u);
	EXPECT_STREQ(platform_name(0), "win32");
	EXPECT_STREQ(platform_name(6), "ps4");
	// Seven names have the indices 0 to 6; the first index past them gives null.
	EXPECT_EQ(platform_name(7), nullptr);
	EXPECT_TRUE(is_platform_name("android"));
	EXPECT_FALSE(is_platform_name("Win32"));
	EXPECT_STREQ(spaces(0), "");
	// 200 is the largest count accepted, and 201 is refused below.
	EXPECT_EQ(std::string(spaces(200)), std::string(200, ' '));
	EXPECT_EQ(std::string(spaces(3)), "   ");
}

TEST(Platform2013DeathTest, more_than_200_spaces_is_reported)
{
	EXPECT_EXIT(spaces(201), testing::ExitedWithCode(1), "Assertion failed: n <= 200");
}
