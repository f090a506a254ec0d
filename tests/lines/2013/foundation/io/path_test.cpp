/*
 * Pins down the edge cases of the path functions: queries, functions that make new strings from an
 * allocator, and edits in place. Slash and backslash both part a path when it is read, while join
 * writes a backslash and join_slash a slash.
 */
#include "foundation/io/path.h"

#include "memory_globals_scope.h"
#include "throwing_assertions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace gorvane;
using foundation_2013_test::CountingAllocator;

namespace {

class Path2013 : public foundation_2013_test::ThrowingAssertions
{
protected:
	std::vector<std::string> split(const char *p)
	{
		Vector<DynamicString> out(a);
		// An old entry goes in first to show that split clears its output; no expected list below
		// contains it.
		out.push_back(DynamicString(a, "stale"));
		path::split(p, out);
		std::vector<std::string> parts;
		for (const DynamicString &s : out)
			parts.push_back(s.c_str());
		return parts;
	}
	CountingAllocator a;
};

} // namespace

TEST_F(Path2013, queries)
{
	// A dot in first place starts no extension for extension, yet has_extension with one argument
	// counts it. Separators are not looked at either, so a dot in a folder name yields old/readme.
	EXPECT_STREQ(path::extension(".profile"), "");
	EXPECT_TRUE(path::has_extension(".profile"));
	EXPECT_STREQ(path::extension("dir.old/readme"), "old/readme");
	EXPECT_STREQ(path::extension("a.b.c"), "c");
	EXPECT_STREQ(path::extension("abc"), "");
	EXPECT_TRUE(path::has_extension("noext", ""));
	EXPECT_FALSE(path::has_extension("noext", "txt"));
	EXPECT_FALSE(path::has_extension("a.txt", "TXT"));
	EXPECT_TRUE(path::has_extension("a.txt", "txt"));
	EXPECT_EQ(path::last_separator_index("a/b\\c"), 3u);
	// No separator gives 0, which is also the index of one in first place, so callers cannot tell
	// the two apart by this value.
	EXPECT_EQ(path::last_separator_index("abc"), 0u);
	EXPECT_EQ(path::filename_length("a/bc"), 2u);
	EXPECT_EQ(path::filename_length("abc"), 3u);
}

TEST_F(Path2013, new_texts)
{
	// join adds nothing after a trailing backslash, but a trailing slash does not count: c:/data/
	// and x give c:/data/\x. An empty side brings no separator. An empty extension leaves the dot
	// in add_extension and takes it away in change_extension.
	const struct
	{
		std::string made;
		const char *expected;
	} cases[] = {
		{path::directory("name", a).c_str(), ""},
		{path::directory("/name", a).c_str(), ""},
		{path::directory("a/b\\c", a).c_str(), "a/b"},
		{path::filename("/name", a).c_str(), "name"},
		{path::filename("plain", a).c_str(), "plain"},
		{path::join("", "x", a).c_str(), "x"},
		{path::join("\\", "x", a).c_str(), "\\x"},
		{path::join("c:/data/", "x", a).c_str(), "c:/data/\\x"},
		{path::join("a", "", a).c_str(), "a"},
		{path::join_slash("a", "b", a).c_str(), "a/b"},
		{path::join_slash("", "b", a).c_str(), "b"},
		{path::add_extension("a", "", a).c_str(), "a."},
		{path::change_extension("a.b.c", "txt", a).c_str(), "a.b.txt"},
		{path::change_extension("a.b", "", a).c_str(), "a"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(c.made, c.expected);
	EXPECT_NE(foundation_2013_test::assertion_text([&] {
		path::change_extension("abc", "x", a);
	}).find("Assertion failed: has_extension(path)"),
		std::string::npos);
}

TEST_F(Path2013, split_roots_only_on_a_leading_backslash)
{
	EXPECT_EQ(split("a\\b\\c"), (std::vector<std::string>{"a", "b", "c"}));
	EXPECT_EQ(split("\\a\\b\\c"), (std::vector<std::string>{"\\", "a", "b", "c"}));
	EXPECT_EQ(split("c:\\dir"), (std::vector<std::string>{"c:", "dir"}));
	// Two leading backslashes give the root and then the whole text once more as a single part.
	EXPECT_EQ(split("\\\\host"), (std::vector<std::string>{"\\", "\\\\host"}));
	EXPECT_EQ(split("a/b"), (std::vector<std::string>{"a", "b"}));
	EXPECT_EQ(split(""), (std::vector<std::string>{}));
}

TEST_F(Path2013, in_place_edits)
{
	char text[] = "a/b\\c";
	path::to_backslashes(text);
	EXPECT_STREQ(text, "a\\b\\c");
	DynamicString s(a, "a.b.c");
	path::strip_extension(s);
	EXPECT_STREQ(s.c_str(), "a.b");
	// size counts the closing zero: "a.b" has 3 characters and size 4, so an edit has to keep size
	// in step with the text.
	EXPECT_EQ(s.size(), 4u);
	DynamicString plain(a, "abc");
	path::strip_extension(plain);
	EXPECT_STREQ(plain.c_str(), "abc");
	path::append_char(plain, 'd');
	EXPECT_STREQ(plain.c_str(), "abcd");
	EXPECT_EQ(plain.size(), 5u);
	Vector<DynamicString> names(a), out(a);
	names.push_back(DynamicString(a, "x"));
	names.push_back(DynamicString(a, "y"));
	path::join_all("d", names, out);
	ASSERT_EQ(out.size(), 2u);
	EXPECT_STREQ(out[1].c_str(), "d\\y");
}
