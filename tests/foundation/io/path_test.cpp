/*
 * Checks the path functions, which work on text alone and never touch the disk, mostly through
 * tables of inputs with the expected output last. Both kinds of slash separate folders in most
 * functions, but the search for an extension stops just at a forward slash. The str overloads turn
 * either kind of result into a std::string for comparison.
 */
#include "foundation/collection/hash_function.h"
#include "foundation/io/path.h"
#include "foundation/memory/memory.h"

#include "support/memory_globals_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace gorvane;

namespace {

class Path : public gorvane_test::MemoryGlobalsTest
{
protected:
	Allocator &a() { return memory_globals::default_allocator(); }
	std::string str(const DynamicString &s) { return s.c_str(); }
	// strip_prefix returns null when the prefix does not match; the word makes that a value the
	// tables can hold.
	std::string str(const char *s) { return s ? s : "<null>"; }
};

} // namespace

TEST_F(Path, join)
{
	// A slash is put between the parts unless one is empty or the left one is just `/`. A slash
	// already at the end is not merged, so `a/` and `b` give `a//b`.
	const char *cases[][3] = {{"", "x", "x"}, {"x", "", "x"}, {"/", "x", "/x"}, {"a/", "b", "a//b"},
		{"a", "b", "a/b"}, {"", "", ""}, {"C:", "x", "C:/x"}};
	for (auto &c : cases)
		EXPECT_EQ(str(path::join(c[0], c[1], a())), c[2]) << c[0] << " + " << c[1];
}

TEST_F(Path, filename_and_directory)
{
	// The cut is at the last slash of either kind, which belongs to neither part. `/x` therefore
	// has an empty directory, while `//x` keeps one slash.
	const char *cases[][3] = {// path, directory, filename
		{"/x", "", "x"}, {"x", "", "x"}, {"a/", "a", ""}, {"a/b/c", "a/b", "c"}, {"a\\b", "a", "b"},
		{"//x", "/", "x"}};
	for (auto &c : cases) {
		EXPECT_EQ(str(path::directory(c[0], a())), c[1]) << c[0];
		EXPECT_EQ(str(path::filename(c[0], a())), c[2]) << c[0];
		EXPECT_EQ(str(path::filename(c[0])), c[2]) << c[0];
	}
}

TEST_F(Path, extensions_stop_only_at_forward_slashes)
{
	// The last dot lies before a slash, so it is part of a folder name and not an extension.
	EXPECT_FALSE(path::has_extension("a.b/c"));
	EXPECT_TRUE(path::has_extension("a\\b.c"));
	EXPECT_EQ(str(path::extension("a.tar.gz")), "gz");
	EXPECT_EQ(str(path::extension("a.b/c")), "");
	EXPECT_TRUE(path::has_extension("x.TXT", "txt"));
	// Case is ignored but the whole extension must match, not its beginning. An empty extension
	// asks for a name that has none.
	EXPECT_FALSE(path::has_extension("x.txt", "tx"));
	EXPECT_TRUE(path::has_extension("x", ""));
	EXPECT_FALSE(path::has_extension("x", "txt"));
	EXPECT_EQ(str(path::lower_case_extension("a.SjSoN", a())), "sjson");

	// Just the last extension goes, together with its dot, so `x.` becomes `x`.
	const char *strip[][2] = {{"a.b/c", "a.b/c"}, {"x.y.z", "x.y"}, {"x.", "x"}, {"x", "x"}};
	for (auto &c : strip) {
		DynamicString s(a(), c[0]);
		path::strip_extension_in_place(s);
		EXPECT_EQ(str(s), c[1]) << c[0];
		EXPECT_EQ(str(path::strip_extension(c[0], a())), c[1]) << c[0];
	}
	EXPECT_EQ(str(path::change_extension("a.txt", "", a())), "a");
	EXPECT_EQ(str(path::change_extension("a.txt", "bin", a())), "a.bin");
	// Adding an empty extension still writes the dot, whereas changing to an empty one above
	// removes it.
	EXPECT_EQ(str(path::add_extension("a", "", a())), "a.");
	EXPECT_EQ(str(path::add_extension("a", "b", a())), "a.b");
}

TEST_F(Path, split_and_join_extension)
{
	PathAndExtension pe(a());
	path::split_extension("Dir/File.TXT", pe);
	EXPECT_EQ(str(pe.name), "Dir/File");
	EXPECT_EQ(str(pe.extension), "txt");
	path::split_extension("Other", pe);
	EXPECT_EQ(str(pe.name), "Other");
	// With no extension in the path the field is not cleared, so a reused object carries the old
	// one into the join below.
	EXPECT_EQ(str(pe.extension), "txt") << "kept from before";
	DynamicString joined(a());
	path::join_extension(pe, joined);
	EXPECT_EQ(str(joined), "Other.txt");
}

TEST_F(Path, strip_prefix)
{
	// The prefix must end at a separator, so `rootx` does not match `root`, and nothing may be
	// left over either: `root` against itself gives null. An empty prefix returns the path whole.
	const char *cases[][3] = {{"root", "root/x", "x"}, {"root/", "root/x", "x"}, {"root", "rootx", "<null>"},
		{"root", "root", "<null>"}, {"", "abc", "abc"}, {"root", "other/x", "<null>"},
		{"root", "root\\x", "x"}};
	for (auto &c : cases)
		EXPECT_EQ(str(path::strip_prefix(c[0], c[1])), c[2]) << c[0] << " | " << c[1];
}

TEST_F(Path, strip_prefix_all)
{
	Vector<DynamicString> in(a()), out(a());
	in.push_back(DynamicString(a(), "r/a"));
	in.push_back(DynamicString(a(), "r/b/c"));
	path::strip_prefix_all("r", in, out);
	ASSERT_EQ(out.size(), 2u);
	EXPECT_EQ(str(out[0]), "a");
	EXPECT_EQ(str(out[1]), "b/c");
}

TEST_F(Path, split)
{
	struct Case
	{
		const char *path;
		// A leading slash becomes a part of its own, and the double backslash of a network path
		// stays on the server name. An empty path gives no parts.
		std::vector<std::string> parts;
	} cases[] = {{"a/b/c", {"a", "b", "c"}}, {"/a/b", {"/", "a", "b"}}, {"C:/x", {"C:", "x"}},
		{"\\\\srv\\share\\f", {"\\\\srv", "share", "f"}}, {"", {}}};
	for (const Case &c : cases) {
		Vector<DynamicString> out(a());
		path::split(c.path, out);
		std::vector<std::string> got;
		for (uint32_t i = 0; i < out.size(); ++i)
			got.push_back(out[i].c_str());
		EXPECT_EQ(got, c.parts) << c.path;
	}
}

TEST_F(Path, join_all_and_to_backslashes)
{
	Vector<DynamicString> names(a()), out(a());
	names.push_back(DynamicString(a(), "x"));
	names.push_back(DynamicString(a(), "y"));
	path::join_all("d", names, out);
	ASSERT_EQ(out.size(), 2u);
	EXPECT_EQ(str(out[1]), "d/y");
	// An array and not a pointer to a literal, because the slashes are replaced in place and
	// literals may not be written to.
	char text[] = "a/b\\c/d";
	path::to_backslashes(text);
	EXPECT_STREQ(text, "a\\b\\c\\d");
}

TEST_F(Path, hash_ignores_case_and_separator_kind)
{
	EXPECT_EQ(path::hash("A\\B"), path::hash("a/b"));
	// The path is hashed as if in lower case with forward slashes, with seed 0. With the length 3
	// given below, `XYZ` is ignored.
	EXPECT_EQ(path::hash("a/b"), murmur_hash_64("a/b", 3, 0));
	EXPECT_EQ(path::hash("a/bXYZ", 3), path::hash("a/b"));
	EXPECT_NE(path::hash("a/b"), path::hash("a/c"));
}

TEST_F(Path, assertions)
{
	EXPECT_EXIT(path::change_extension("a", "b", a()), ::testing::ExitedWithCode(1),
		"Assertion failed `has_extension\\(path\\)`");
	// A single path outside the prefix is enough to end the process, where strip_prefix alone
	// would return null.
	Vector<DynamicString> in(a()), out(a());
	in.push_back(DynamicString(a(), "elsewhere/x"));
	EXPECT_EXIT(path::strip_prefix_all("r", in, out), ::testing::ExitedWithCode(1), "Assertion failed `s`");
}
