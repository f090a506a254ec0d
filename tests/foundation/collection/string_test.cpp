/*
 * Tests the string helpers on C strings, on DynamicString and on fixed buffers, mostly through
 * tables of inputs and expected results. Helpers that make new text get a TestAllocator, so a test
 * can check where the result lives as well as what it says. The buffer functions take a size that
 * includes the terminator and cut text that does not fit; the UTF-8 ones never leave half a
 * character. Misuse such as an empty separator ends in an assertion, checked by the death test.
 */
#include "foundation/collection/string.h"

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/temp_allocator.h"
#include "support/memory_globals_fixture.h"
#include "support/test_allocator.h"
#include "test_support/literal_pattern.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace gorvane;
using gorvane_test::TestAllocator;
using test_support::library_assertion_pattern;

namespace {

TEST(string, prefix_and_suffix_tests)
{
	struct Case
	{
		const char *s, *affix;
		bool begins, begins_nocase, ends, ends_nocase;
	};
	// An affix longer than the text fails all four tests, while an empty affix matches even an
	// empty text.
	const Case cases[] = {
		{"HashMap", "Hash", true, true, false, false},
		{"HashMap", "hash", false, true, false, false},
		{"HashMap", "Map", false, false, true, true},
		{"HashMap", "MAP", false, false, false, true},
		{"ab", "abc", false, false, false, false},
		{"ab", "", true, true, true, true},
		{"", "", true, true, true, true},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(string::begins_with(c.s, c.affix), c.begins) << c.s << " " << c.affix;
		EXPECT_EQ(string::begins_with_nocase(c.s, c.affix), c.begins_nocase) << c.s << " " << c.affix;
		EXPECT_EQ(string::ends_with(c.s, c.affix), c.ends) << c.s << " " << c.affix;
		EXPECT_EQ(string::ends_with_nocase(c.s, c.affix), c.ends_nocase) << c.s << " " << c.affix;
	}
	EXPECT_TRUE(string::ends_with_wide(u"file.kvx", u".kvx"));
	EXPECT_FALSE(string::ends_with_wide(u"kvx", u".kvx"));
	EXPECT_EQ(string::wide_length(u"abc"), 3u);
}

TEST(string, equals_nocase_needs_both_to_end_together)
{
	EXPECT_TRUE(string::equals_nocase("Reboot", "rEBOOT"));
	// Both orders are tried, so stopping at the end of either text alone would be caught.
	EXPECT_FALSE(string::equals_nocase("reboot", "rebooted"));
	EXPECT_FALSE(string::equals_nocase("rebooted", "reboot"));
	EXPECT_FALSE(string::equals_nocase("a_", "a-"));
	EXPECT_TRUE(string::equals_nocase("", ""));
}

TEST(string, searches_report_indexes_or_minus_one)
{
	// find treats the terminator as part of the text and reports it at the length, 5; rfind below
	// does not and gives -1.
	EXPECT_EQ(string::find("hello", '\0'), 5);
	EXPECT_EQ(string::find("hello", 'l'), 2);
	EXPECT_EQ(string::find("hello", 'z'), -1);
	EXPECT_EQ(string::rfind("hello", 'l'), 3);
	EXPECT_EQ(string::rfind("hello", 'z'), -1);
	EXPECT_EQ(string::rfind("hello", '\0'), -1);

	struct Case
	{
		const char *s, *sub;
		uint32_t start;
		int32_t found;
	};
	// The result is an index into the whole text, not counted from start: "ab" searched from 1 is
	// found at 3. An empty sub is found at start itself.
	const Case cases[] = {
		{"abcab", "ab", 0, 0},
		{"abcab", "ab", 1, 3},
		{"abcab", "ab", 4, -1},
		{"ab", "abc", 0, -1},
		{"abc", "", 2, 2},
		{"abc", "", 0, 0},
		{"abc", "bc", 0, 1},
		{"abc", "x", 0, -1},
	};
	for (const Case &c : cases)
		EXPECT_EQ(string::find_substring(c.s, c.sub, c.start), c.found)
			<< c.s << " " << c.sub << " " << c.start;
	EXPECT_EQ(string::rfind_substring("abcab", "ab"), 3);
	EXPECT_EQ(string::rfind_substring("abcab", "x"), -1);
	EXPECT_EQ(string::rfind_substring("ab", "abc"), -1);

	EXPECT_TRUE(string::contains("a/b", '/'));
	EXPECT_FALSE(string::contains("ab", '/'));
	EXPECT_TRUE(string::consists_of("0110", "01"));
	EXPECT_FALSE(string::consists_of("012", "01"));
	EXPECT_TRUE(string::consists_of("", "01"));
	// The two bytes after "abc_1" are a capital E with an acute accent in UTF-8; only A to Z count
	// as upper case.
	EXPECT_TRUE(string::has_no_upper_case("abc_1\xC3\x89"));
	EXPECT_FALSE(string::has_no_upper_case("abC"));
	EXPECT_EQ(strlen32("four"), 4u);
}

TEST(string, case_changes_touch_only_ascii_letters)
{
	char s[] = "MiXeD 1\xC3\x89";
	string::to_lower(s);
	EXPECT_STREQ(s, "mixed 1\xC3\x89");
	string::to_upper(s);
	EXPECT_STREQ(s, "MIXED 1\xC3\x89");
}

TEST(string, new_texts_in_the_given_allocator)
{
	TestAllocator a;
	struct Case
	{
		DynamicString got;
		const char *expected;
	};
	// A start past the end gives an empty text, and a count that is too large is cut to what
	// remains. In the to_snake_case rows an underscore goes before an upper-case letter, other
	// than the first, unless another upper-case letter follows it. So "IDString" splits before S,
	// and in "getID" the split falls before the final D, not before I.
	const Case cases[] = {
		{string::substring("abcd", 10, 2, a), ""},
		{string::substring("abcd", 1, 100, a), "bcd"},
		{string::substring("abcd", 1, 2, a), "bc"},
		{string::trim("   ", a), ""},
		{string::trim("", a), ""},
		{string::trim("\tx\n", a), "x"},
		{string::trim(" \r\na b\t ", a), "a b"},
		{string::remove_char("a.b.c", '.', a), "abc"},
		{string::remove_char("...", '.', a), ""},
		{string::to_snake_case("HashMap", a), "hash_map"},
		{string::to_snake_case("IDString", a), "id_string"},
		{string::to_snake_case("ABC", a), "ab_c"},
		{string::to_snake_case("getID", a), "geti_d"},
	};
	for (const Case &c : cases) {
		EXPECT_STREQ(c.got.c_str(), c.expected);
		EXPECT_EQ(c.got.length(), strlen(c.expected));
		EXPECT_EQ(&c.got.allocator(), &a);
	}

	// duplicate returns a plain pointer that the caller owns and must give back to the same
	// allocator.
	char *copy = string::duplicate("dup", a);
	EXPECT_STREQ(copy, "dup");
	EXPECT_EQ(a.alignments.back(), 4u);
	a.deallocate(copy);
}

TEST(string, replace_moves_the_tail_both_ways)
{
	TestAllocator a;
	struct Case
	{
		const char *s;
		uint32_t pos, count;
		const char *with, *result;
	};
	const Case cases[] = {
		{"abcdef", 1, 2, "XYZW", "aXYZWdef"},
		{"abcdef", 1, 4, "X", "aXf"},
		{"abcdef", 0, 6, "", ""},
		{"abc", 3, 0, "de", "abcde"},
		{"abc", 0, 0, "", "abc"},
	};
	for (const Case &c : cases) {
		DynamicString s(a, c.s);
		string::replace(s, c.pos, c.count, c.with);
		EXPECT_STREQ(s.c_str(), c.result) << c.s;
		EXPECT_EQ(s.length(), strlen(c.result));
	}
	// The replacement is the string's own tail, "56789". Putting it in place of "0" grows the text
	// from 10 to 14 characters, so the source must be read correctly although the tail moves and
	// the block may be replaced.
	DynamicString s(a, "0123456789");
	string::replace(s, 0, 1, s.c_str() + 5);
	EXPECT_STREQ(s.c_str(), "56789123456789");
}

TEST(string, replace_all_never_searches_inserted_text)
{
	TestAllocator a;
	struct Case
	{
		const char *s, *pattern, *with, *result;
		uint32_t count;
	};
	// In the first row each inserted "xa" brings a new "a". A search that looked at inserted text
	// would match it again and never finish; going on behind it gives exactly 3 replacements.
	const Case cases[] = {
		{"aaa", "a", "xa", "xaxaxa", 3},
		{"a.b.c", ".", "", "abc", 2},
		{"abc", "x", "y", "abc", 0},
		{"abab", "ab", "abab", "abababab", 2},
	};
	for (const Case &c : cases) {
		DynamicString s(a, c.s);
		EXPECT_EQ(string::replace_all(s, c.pattern, c.with), c.count);
		EXPECT_STREQ(s.c_str(), c.result);
	}
}

// Copies the pieces into std::string because out and its allocator end with this function.
std::vector<std::string> split_of(const char *text, bool keep_empty)
{
	TestAllocator a;
	Vector<DynamicString> out(a);
	string::split(text, ",", out, keep_empty);
	std::vector<std::string> pieces;
	for (const DynamicString &s : out) {
		EXPECT_EQ(&s.allocator(), &a);
		pieces.push_back(s.c_str());
	}
	return pieces;
}

TEST(string, split_drops_a_trailing_empty_piece)
{
	typedef std::vector<std::string> Pieces;
	EXPECT_EQ(split_of("a,,b", true), (Pieces{"a", "", "b"}));
	EXPECT_EQ(split_of("a,,b", false), (Pieces{"a", "b"}));
	// Only the empty piece after the last separator is dropped, even with keep_empty; the one
	// before a leading comma stays, as the next line shows. A null text splits like an empty one.
	EXPECT_EQ(split_of("a,", true), (Pieces{"a"}));
	EXPECT_EQ(split_of(",a", true), (Pieces{"", "a"}));
	EXPECT_EQ(split_of("abc", false), (Pieces{"abc"}));
	EXPECT_EQ(split_of("", true), Pieces{});
	EXPECT_EQ(split_of(nullptr, true), Pieces{});
}

class StringWithMemory : public gorvane_test::MemoryGlobalsTest
{};

// Scratch texts come from a temporary allocator: a long text goes through the thread's pool,
// whose page is released again when split returns.
TEST_F(StringWithMemory, split_takes_its_scratch_from_the_thread_pool)
{
	TempPool *pool = memory_globals::thread_pool();
	// Builds 1690 characters: 10 pieces of 7, 90 of 8 and 100 of 9, each counted with its comma.
	std::string text;
	for (int i = 0; i < 200; ++i)
		text += "piece" + std::to_string(i) + ",";
	TestAllocator a;
	Vector<DynamicString> out(a);
	string::split(text.c_str(), ",", out, false);
	ASSERT_EQ(out.size(), 200u);
	EXPECT_STREQ(out[199].c_str(), "piece199");
	EXPECT_EQ(pool->pages().size(), 0u);
	EXPECT_EQ(pool->free_pages().size(), 1u);
}

TEST(string, split_first_cuts_at_the_first_separator)
{
	TestAllocator a;
	// Both outputs start with old text, so a call that failed to replace one of them would show.
	DynamicString head(a, "old"), tail(a, "old");
	string::split_first("key=value=x", "=", head, tail);
	EXPECT_STREQ(head.c_str(), "key");
	EXPECT_STREQ(tail.c_str(), "value=x");
	string::split_first("=x", "=", head, tail);
	EXPECT_TRUE(head.empty());
	EXPECT_STREQ(tail.c_str(), "x");
	string::split_first("plain", "=", head, tail);
	EXPECT_STREQ(head.c_str(), "plain");
	// Without a separator the whole text goes to head, and tail must lose the "x" from the call
	// before, down to an empty _data.
	EXPECT_EQ(tail._data.size(), 0u);
	// The text may be one of the outputs.
	DynamicString both(a, "a::b");
	string::split_first(both.c_str(), "::", head, both);
	EXPECT_STREQ(head.c_str(), "a");
	EXPECT_STREQ(both.c_str(), "b");
}

TEST(string, join_appends_with_separators_between)
{
	TestAllocator a;
	// The empty string in the middle tells the two modes apart: it is skipped with false and gives
	// two commas in a row with true. The ">" already in out shows that join appends and puts no
	// separator before its first piece.
	const DynamicString strings[] = {DynamicString(a, "a"), DynamicString(a), DynamicString(a, "b")};
	DynamicString out(a, ">");
	string::join(strings, 3, ",", out, false);
	EXPECT_STREQ(out.c_str(), ">a,b");
	DynamicString all(a);
	string::join(strings, 3, ",", all, true);
	EXPECT_STREQ(all.c_str(), "a,,b");
}

TEST(string, utf8_truncate_copy_drops_a_cut_character_whole)
{
	struct Case
	{
		const char *src;
		uint32_t size;
		const char *result;
	};
	// With size 3 there is room for two bytes and the terminator. In the first row "a" and the
	// first half of the next character would fit, but the half is dropped. The last row holds
	// continuation bytes without a lead byte, and none of them is kept.
	const Case cases[] = {
		{"a\xC3\xA9", 3, "a"},
		{"a\xC3\xA9", 4, "a\xC3\xA9"},
		{"abc", 3, "ab"},
		{"ab", 3, "ab"},
		{"\xE2\x82\xAC", 3, ""},
		{"\xE2\x82\xAC!", 4, "\xE2\x82\xAC"},
		{"\x80\x80\x80", 2, ""},
	};
	for (const Case &c : cases) {
		char dest[8];
		// The filling makes dest[c.size], the first byte past the stated size, show any write that
		// goes too far.
		std::memset(dest, '#', sizeof dest);
		string::utf8_truncate_copy(dest, c.src, c.size);
		EXPECT_STREQ(dest, c.result) << c.src << " " << c.size;
		EXPECT_EQ(dest[c.size], '#');
	}
	// Size 0 has no room even for a terminator, so nothing may be written.
	char untouched = '#';
	string::utf8_truncate_copy(&untouched, "abc", 0);
	EXPECT_EQ(untouched, '#');
}

// Random UTF-8 into buffers of every size: whole characters only, nothing written past the buffer.
TEST(string, utf8_truncate_copy_keeps_whole_characters_for_any_size)
{
	// The fixed seed repeats the same texts in every run, so a failure can be reproduced.
	std::mt19937 rng(7);
	const char *pieces[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
	for (int round = 0; round < 300; ++round) {
		std::string src;
		// Holds the byte offset after each whole character, in rising order from 0. For "a" and a
		// two-byte character these are 0, 1 and 3; with size 3 the last one below the size is 1,
		// so only "a" is expected.
		std::vector<size_t> boundaries{0};
		for (unsigned n = rng() % 10; n > 0; --n) {
			src += pieces[rng() % 4];
			boundaries.push_back(src.size());
		}
		// Runs from room for the terminator alone to one byte more than the full text needs.
		for (uint32_t size = 1; size <= src.size() + 2; ++size) {
			std::vector<char> dest(size);
			string::utf8_truncate_copy(dest.data(), src.c_str(), size);
			const size_t length = strnlen(dest.data(), size);
			// strnlen returns size when it meets no terminator, so this also proves that the copy
			// was terminated.
			ASSERT_LT(length, size);
			// The longest whole-character prefix that fits before the terminator.
			size_t expected = 0;
			for (size_t b : boundaries)
				if (b < size)
					expected = b;
			ASSERT_EQ(std::string(dest.data(), length), src.substr(0, expected));
		}
	}
}

TEST(string, append_to_buffer_appends_what_fits)
{
	char dest[8] = "ab";
	// The text before x, x itself and the terminator come to exactly 8 bytes, so "yz" is lost.
	string::append_to_buffer(dest, "cd\xC3\xA9xyz", 8);
	EXPECT_STREQ(dest, "abcd\xC3\xA9x");
	char full[8] = "abcdef";
	// One byte is free before the terminator, but the character needs two, so the text stays as it
	// was.
	string::append_to_buffer(full, "\xC3\xA9", 8);
	EXPECT_STREQ(full, "abcdef");

	char16_t wide[6] = u"ab";
	// The size counts char16_t units, not bytes: five units and the terminator.
	string::append_to_buffer_wide(wide, u"cdefgh", 6);
	EXPECT_EQ(std::u16string(wide), u"abcde");
	char16_t copy[4];
	string::truncate_copy_wide(copy, u"xy", 4);
	EXPECT_EQ(std::u16string(copy), u"xy");
	string::truncate_copy_wide(copy, u"wxyz", 4);
	EXPECT_EQ(std::u16string(copy), u"wxy");
}

TEST(StringDeathTest, misuse_asserts)
{
	// The arrays are larger than the size passed, so a text of 10 is too long for the stated 8
	// while reads of it stay inside the array.
	char text[16] = "abcdefghij";
	EXPECT_EXIT(string::append_to_buffer(text, "x", 8), ::testing::ExitedWithCode(1),
		library_assertion_pattern("Target string is too long.", "size < dest_size", "string_buffer.cpp"));
	char16_t wide[16] = u"abcdefghij";
	EXPECT_EXIT(string::append_to_buffer_wide(wide, u"x", 8), ::testing::ExitedWithCode(1),
		library_assertion_pattern("Target string is too long.", "size < dest_size", "string_buffer.cpp"));
	TestAllocator a;
	EXPECT_EXIT(string::hex_dump(a, text, 4, 49, true), ::testing::ExitedWithCode(1),
		library_assertion_pattern("Assertion failed", "columns <= MAX_COLUMNS", "string_format.cpp"));
	DynamicString s(a, "abc");
	// An empty pattern matches at every position, as find_substring shows above, so it marks no
	// place to replace or cut.
	EXPECT_EXIT(string::replace_all(s, "", "x"), ::testing::ExitedWithCode(1), "Assertion failed");
	Vector<DynamicString> out(a);
	EXPECT_EXIT(string::split("a,b", "", out, true), ::testing::ExitedWithCode(1), "Assertion failed");
}

TEST(string, formats_into_allocator_memory_and_buffers)
{
	TestAllocator a;
	char *s = string::format(a, "%s-%04d", "id", 42);
	EXPECT_STREQ(s, "id-0042");
	// Seven characters and the terminator.
	EXPECT_EQ(a.allocated_size(s), 8u);
	EXPECT_EQ(a.alignments.back(), 4u);
	a.deallocate(s);

	char buffer[6];
	EXPECT_EQ(string::format_to_buffer(buffer, 6, "%d", 123), buffer);
	EXPECT_STREQ(buffer, "123");
	string::format_to_buffer(buffer, 6, "%s", "longer text");
	EXPECT_STREQ(buffer, "longe");
}

TEST(string, hex_dump_rows_with_optional_characters)
{
	TestAllocator a;
	const unsigned char bytes[] = {0x41, 0x7F, 0x20, 0x00, 0xFF};
	// Unlike hex_dump on a StringStream, this one writes 0x7F as a dot. The short last row is
	// padded to full width in both forms.
	EXPECT_STREQ(string::hex_dump(a, bytes, 5, 3, true).c_str(), "41 7f 20    A. \n00 ff       ..\n");
	EXPECT_STREQ(string::hex_dump(a, bytes, 5, 4, false).c_str(), "41 7f 20 00 \nff          \n");
	EXPECT_TRUE(string::hex_dump(a, bytes, 0, 4, true).empty());
}

} // namespace
