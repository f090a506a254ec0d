/*
 * Checks the path helpers, which accept Windows and Linux spellings side by side, and the lookup
 * of the working folder. The text helpers are compared by plain values. The lookup is tested by
 * really changing the working folder of the process, and a shared helper changes it back.
 */
#include "paths.h"

#include "test_support/files.h"
#include "test_support/scratch_folder.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace workshop_uploader {
namespace {

TEST(Paths, absolute_paths)
{
	struct Case
	{
		const char *path;
		// A drive letter with a colon, a double backslash or a leading slash makes a path
		// absolute. A single leading backslash does not.
		bool absolute;
	} cases[] = {
		{"C:\\mods\\item.cfg", true},
		{"c:/mods", true},
		{"\\\\server\\share\\mod", true},
		{"/home/me/mod", true}, // Linux: a leading slash is absolute
		{"mods/item.cfg", false},
		{"\\mods", false},
		{"", false},
	};
	for (const Case &c : cases)
		EXPECT_EQ(is_absolute(c.path), c.absolute) << c.path;
}

TEST(Paths, directory_of_a_path)
{
	struct Case
	{
		const char *path;
		// The text before the last separator of either kind. A file in the root keeps its slash,
		// as an empty result means that the path names no folder.
		const char *directory;
	} cases[] = {
		{"mods/my mod/item.cfg", "mods/my mod"},
		{"C:\\mods\\item.cfg", "C:\\mods"},
		{"a\\b/c", "a\\b"},
		{"item.cfg", ""},
		{"", ""},
		{"/item.cfg", "/"},
	};
	for (const Case &c : cases)
		EXPECT_EQ(directory_of(c.path), c.directory) << c.path;
}

TEST(Paths, join_uses_forward_slashes_only)
{
	EXPECT_EQ(join_path("/base", "sub\\dir\\file.png"), "/base/sub/dir/file.png");
	EXPECT_EQ(join_path("C:\\base", "x"), "C:/base/x");
	// An empty name still gets the separator.
	EXPECT_EQ(join_path("/base", ""), "/base/");
}

TEST(Paths, text_helpers)
{
	std::string text = "A\\B/C";
	to_forward_slashes(text);
	EXPECT_EQ(text, "A/B/C");
	to_lower(text);
	EXPECT_EQ(text, "a/b/c");
	EXPECT_EQ(last_separator("a\\b/c"), 3u);
	EXPECT_EQ(last_separator("abc"), std::string::npos);
}

// What current_directory() says inside `folder` after `before_asking` ran there.
template <class Step>
std::optional<std::string> current_directory_inside(const std::string &folder, Step before_asking)
{
	auto previous = current_directory();
	EXPECT_TRUE(previous);
	EXPECT_EQ(::chdir(folder.c_str()), 0);
	// Runs while the folder is the working one, so that a step can remove it from under the
	// process.
	before_asking();
	auto current = current_directory();
	EXPECT_EQ(::chdir(previous->c_str()), 0);
	return current;
}

TEST(Paths, current_directory_keeps_its_case)
{
	test_support::ScratchFolder folder;
	std::string mixed = folder / "Mixed Case";
	test_support::make_folder(mixed);
	auto current = current_directory_inside(mixed, [] {});
	ASSERT_TRUE(current);
	// The lookup gives a path with links resolved, and the scratch folder may lie behind one, so
	// the expected path is resolved too.
	char real[4096];
	ASSERT_TRUE(::realpath(mixed.c_str(), real));
	EXPECT_EQ(*current, real);
}

TEST(Paths, a_working_folder_that_is_gone_is_reported_not_used)
{
	test_support::ScratchFolder folder;
	std::string doomed = folder / "doomed";
	test_support::make_folder(doomed);
	// Linux lets a process remove its own working folder; asking for its path then fails, and the
	// result is empty. The ASSERT leaves only the lambda, so the helper still changes back.
	EXPECT_FALSE(current_directory_inside(doomed, [&] { ASSERT_EQ(::rmdir(doomed.c_str()), 0); }));
}

} // namespace
} // namespace workshop_uploader
