/*
 * Tests DynamicString's lengths, capacities and substrings, the plain text helpers for prefixes,
 * searches and bounded copies, and the path functions that join and split. The capacity tests use
 * a temporary allocator so that exact numbers hold, while the rest use the default allocator. Most
 * cases are tables of an input and its expected result.
 */
#include <gtest/gtest.h>

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/path.h"
#include "foundation/collection/string.h"
#include "foundation/memory/temp_allocator.h"
#include "support/memory_globals_fixture.h"

namespace gorvane {
namespace {

class Strings : public gorvane_test::MemoryGlobals
{
protected:
	Allocator &a() { return memory_globals::default_allocator(); }
};

TEST_F(Strings, an_empty_string_holds_its_terminator_and_ten_bytes)
{
	// A temporary allocator reports no usable size, so the capacity is exactly the request.
	TempAllocator<256> ta;
	DynamicString s(ta);
	EXPECT_EQ(s.length(), 0u);
	EXPECT_EQ(s.size(), 1u);
	EXPECT_EQ(s.capacity(), 10u);
	const char *storage = s.c_str();
	s += "abc";
	EXPECT_STREQ(s.c_str(), "abc");
	// Three characters and a terminator fit the ten bytes, so the append must leave the storage
	// where it was.
	EXPECT_EQ(s.c_str(), storage);
	s += 'd';
	EXPECT_EQ(s.length(), 4u);
	// Source and target are the same storage: four characters are appended to four, and with the
	// terminator the nine bytes still fit. The first copied character lands on the source's
	// terminator, so the copy cannot look for that terminator as it goes.
	s += s.c_str();
	EXPECT_STREQ(s.c_str(), "abcdabcd");
}

// A new string takes the capacity of its text (at least 10); only a change grows it by the rule.
TEST_F(Strings, a_new_string_takes_the_capacity_of_its_text_and_grows_by_the_array_rule)
{
	// A temporary allocator reports no usable size, so the capacity is exactly the request.
	TempAllocator<256> ta;
	const DynamicString fifteen(ta, "0123456789abcde");
	const struct
	{
		DynamicString s;
		// The capacity is the larger of 10 and length + 1: nine characters still give 10, ten give
		// 11, and a copy of `fifteen` gives 16.
		uint32_t length, capacity;
	} cases[] = {{DynamicString(ta, "abc"), 3, 10}, {DynamicString(ta, "012345678"), 9, 10},
		{DynamicString(ta, "0123456789"), 10, 11}, {DynamicString(ta, fifteen), 15, 16},
		{DynamicString("0123456789abcdef", 2, 12, ta), 12, 13}};
	for (const auto &c : cases) {
		EXPECT_EQ(c.s.length(), c.length) << c.s.c_str();
		EXPECT_EQ(c.s.capacity(), c.capacity) << c.s.c_str();
	}
	DynamicString grown(ta, "0123456789abcde");
	grown += "f";
	// The sixteenth character needs 17 bytes and the string has 16, so the capacity becomes 2 * 16
	// + 10 = 42.
	EXPECT_EQ(grown.capacity(), 42u);
	EXPECT_STREQ(grown.c_str(), "0123456789abcdef");
}

TEST_F(Strings, substrings_clamp_their_start_and_count)
{
	// Two characters remain after position 4, so a count of 10 is cut to 2. A start beyond the end
	// gives an empty string.
	EXPECT_STREQ(DynamicString("abcdef", 4, 10, a()).c_str(), "ef");
	EXPECT_STREQ(DynamicString("abcdef", 10, 2, a()).c_str(), "");
	EXPECT_STREQ(DynamicString("abcdef", 1, 2, a()).c_str(), "bc");
}

TEST_F(Strings, text_helpers)
{
	EXPECT_TRUE(string::begins_with("ab", ""));
	EXPECT_FALSE(string::begins_with("ab", "abc"));
	EXPECT_TRUE(string::begins_with("abc", "ab"));
	EXPECT_EQ(string::index_of("abc", 'c'), 2);
	// Searching for the zero character finds the terminator, whose index is the length.
	EXPECT_EQ(string::index_of("abc", 0), 3);
	EXPECT_EQ(string::index_of("abc", 'x'), -1);
}

TEST_F(Strings, copy_to_buffer_never_leaves_a_broken_character)
{
	const struct
	{
		const char *source;
		// The capacity includes the terminator. In the second case three bytes are left for text,
		// which would cut the two-byte character in half, so both its bytes are dropped and "ab"
		// remains. The three-byte character after "a" needs a capacity of 5.
		uint32_t capacity;
		const char *expected;
	} cases[] = {{"abcd", 4, "abc"}, {"ab\xc3\xa9", 4, "ab"}, {"abc", 8, "abc"}, {"a\xe2\x82\xac", 4, "a"},
		{"a\xe2\x82\xac", 5, "a\xe2\x82\xac"}, {"xyz", 1, ""}};
	for (const auto &c : cases) {
		char buffer[16];
		// The filler shows which bytes the copy wrote: the rest of the capacity must be zeroed,
		// and the byte just past it left alone.
		std::memset(buffer, 'Z', sizeof buffer);
		string::copy_to_buffer(buffer, c.source, c.capacity);
		EXPECT_STREQ(buffer, c.expected) << c.source << " " << c.capacity;
		for (uint32_t i = uint32_t(std::strlen(buffer)); i < c.capacity; ++i)
			EXPECT_EQ(buffer[i], 0);
		EXPECT_EQ(buffer[c.capacity], 'Z');
	}
}

TEST_F(Strings, path_join_and_filename)
{
	const struct
	{
		// A separator goes in only between two non-empty parts. A root of "/" gets no second one,
		// but a longer root that ends in a slash does, giving "c:/d//a".
		const char *root, *path, *expected;
	} joins[] = {{"", "a/b", "a/b"}, {"c:/d", "a", "c:/d/a"}, {"/", "a", "/a"}, {"c:/d/", "a", "c:/d//a"},
		{"c:/d", "", "c:/d"}};
	for (const auto &c : joins)
		EXPECT_STREQ(path::join(c.root, c.path, a()).c_str(), c.expected) << c.root << " + " << c.path;
	// Both kinds of slash separate, and the name starts after the last of either kind.
	EXPECT_STREQ(path::filename("a\\b/c.txt", a()).c_str(), "c.txt");
	EXPECT_STREQ(path::filename("plain", a()).c_str(), "plain");
}

TEST_F(Strings, path_components)
{
	const struct
	{
		const char *path;
		// A leading slash is a component of its own. Two leading slashes give "/" and then the
		// whole "//server", while two slashes inside a path leave an empty component between them.
		std::vector<std::string> expected;
	} cases[] = {{"c:/data/out", {"c:", "data", "out"}}, {"/abs/x", {"/", "abs", "x"}},
		{"data\\out", {"data", "out"}}, {"//server", {"/", "//server"}}, {"a//b", {"a", "", "b"}}};
	for (const auto &c : cases) {
		Vector<DynamicString> list(a());
		path::components(c.path, list);
		std::vector<std::string> got;
		for (const DynamicString &s : list)
			got.push_back(s.c_str());
		EXPECT_EQ(got, c.expected) << c.path;
	}
}

} // namespace
} // namespace gorvane
