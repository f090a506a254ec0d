/*
 * Runs FileSystem against a scratch folder on the real disk: listing, queries, making, removing,
 * renaming and opening. Most tests root the file system at that folder, so they pass relative
 * names and expect error texts with the full path. Failures are checked on three roads: results
 * that carry an error text, the string returned by rename, and reports, whose text report_text
 * hands back. A report outside report_text throws, so a plain call also checks that nothing was
 * reported.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/collection/murmur_hash.h"
#include "foundation/io/file_system.h"
#include "foundation/memory/memory_globals.h"
#include "io_fixture.h"

using gorvane::FileSystem;

namespace gorvane_test {
namespace {

typedef IoTest FileSystemTest;

// Sorted, because the order in which a folder lists its entries is not fixed. With the flag a
// folder gets a trailing slash, so that one string comparison checks both the name and the kind.
std::vector<std::string> names(const gorvane::Vector<gorvane::FileEntry> &v, bool with_flags = false)
{
	std::vector<std::string> n;
	for (const gorvane::FileEntry &e : v)
		n.push_back(std::string(e.name.c_str()) + (with_flags && e.is_directory ? "/" : ""));
	std::sort(n.begin(), n.end());
	return n;
}

TEST_F(FileSystemTest, EntriesAndPathEntries)
{
	test_support::make_folder(_folder / "models");
	test_support::make_folder(_folder / "models/sub");
	// Left out of both expected lists below: names that start with a dot are not listed.
	test_support::write_text(_folder / "models/.hidden", "h");
	test_support::write_text(_folder / "models/x.txt", "12345");
	FileSystem fs(_folder.path().c_str());
	gorvane::Vector<gorvane::FileEntry> list(gorvane::memory_globals::default_allocator());
	fs.entries("models", list);
	EXPECT_EQ(names(list, true), (std::vector<std::string>{"sub/", "x.txt"}));
	for (const gorvane::FileEntry &e : list) {
		if (!e.is_directory) {
			EXPECT_EQ(e.size, 5u);
		}
	}
	// Emptied before the next call, so that the comparison sees the entries of that call alone.
	// path_entries puts the folder in front of the name, where entries gives the bare name.
	list.clear();
	fs.path_entries("models", list);
	EXPECT_EQ(names(list), (std::vector<std::string>{"models/sub", "models/x.txt"}));
	list.clear();
	// A folder that is not there gives an empty list without a report, while a path that names a
	// file is reported.
	fs.entries("nothing", list);
	EXPECT_EQ(list.size(), 0u);
	EXPECT_NE(report_text([&] { fs.entries("models/x.txt", list); }).find("Cannot list entries in `"),
		std::string::npos);
}

TEST_F(FileSystemTest, QueriesAndDriveForms)
{
	test_support::write_text(_folder / "f.txt", "abc");
	FileSystem fs(_folder.path().c_str());
	EXPECT_TRUE(fs.exists("f.txt"));
	EXPECT_FALSE(fs.exists("g.txt"));
	EXPECT_EQ(fs.size("f.txt").value(), 3u);
	EXPECT_EQ(
		std::string(fs.size("g.txt").error()), "Cannot check size of file `" + (_folder / "g.txt") + "`");
	EXPECT_FALSE(fs.is_directory("f.txt").value());
	EXPECT_EQ(std::string(fs.is_directory("g.txt").error()),
		"Cannot check if path is directory `" + (_folder / "g.txt") + "`");
	EXPECT_GT(fs.last_modified_time("f.txt").value(), 116444736000000000ull);
	// Only drive forms are taken as existing without asking the system.
	FileSystem bare("");
	EXPECT_TRUE(bare.exists("x:"));
	EXPECT_TRUE(bare.is_directory("x:/.").value());
	// Near misses of a drive form: two letters without a colon, a longer name that ends in a dot,
	// and a digit in the place of the drive letter.
	EXPECT_FALSE(bare.exists("ab"));
	EXPECT_FALSE(bare.exists("abc."));
	EXPECT_FALSE(bare.exists("1:"));
}

TEST_F(FileSystemTest, MakeTreeOncePerPath)
{
	FileSystem fs(_folder.path().c_str());
	fs.make_tree("a/b/c");
	EXPECT_TRUE(test_support::file_exists(_folder / "a/b/c"));
	// The folder is removed behind the memory of made trees, so the second make_tree of the same
	// path does nothing and the folder stays away. The path a/b/d is new text and is made, as its
	// parents a and a/b are still there.
	fs.remove_directory("a/b/c");
	fs.make_tree("a/b/c");
	EXPECT_FALSE(test_support::file_exists(_folder / "a/b/c"));
	fs.make_tree("a/b/d");
	EXPECT_TRUE(test_support::file_exists(_folder / "a/b/d"));
	// A plain file in the middle of a path stops make_tree, and the report names that file rather
	// than the whole path asked for.
	test_support::write_text(_folder / "file", "x");
	EXPECT_NE(
		report_text([&] { fs.make_tree("file/sub"); }).find("Not a directory `" + (_folder / "file") + "`"),
		std::string::npos);
	EXPECT_NE(report_text([&] { fs.remove_directory("nothing"); }).find("Cannot remove directory `"),
		std::string::npos);
}

// Two paths whose 32-bit hashes are equal are both made: a made tree is remembered by its text.
TEST_F(FileSystemTest, MakeTreeTellsPathsOfEqualHashApart)
{
	const char *first = "d112734";
	const char *second = "d1000277";
	// Guards the test itself: if the hash changed and the two names no longer collided, the checks
	// below would pass without covering the case.
	ASSERT_EQ(gorvane::murmur_hash_32(first, int(std::strlen(first)), 0),
		gorvane::murmur_hash_32(second, int(std::strlen(second)), 0));
	FileSystem fs(_folder.path().c_str());
	fs.make_tree(first);
	fs.make_tree(second);
	EXPECT_TRUE(test_support::file_exists(_folder / first));
	EXPECT_TRUE(test_support::file_exists(_folder / second));
}

TEST_F(FileSystemTest, RenameNeverReplaces)
{
	test_support::write_text(_folder / "a", "A");
	test_support::write_text(_folder / "b", "B");
	FileSystem fs(_folder.path().c_str());
	// rename returns null on success and an error text otherwise. The rfind with position 0 tests
	// for a prefix, which leaves the digits of the system's error open.
	const char *error = fs.rename("a", "b");
	ASSERT_NE(error, nullptr);
	EXPECT_EQ(std::string(error).rfind("Error renaming `" + (_folder / "a") + "` to `" + (_folder / "b") +
					  "`. res: 0, last error: 0x",
				  0),
		0u);
	EXPECT_EQ(test_support::read_text(_folder / "b"), "B");
	EXPECT_EQ(fs.rename("a", "c"), nullptr);
	EXPECT_EQ(test_support::read_text(_folder / "c"), "A");
	// Removing a file that is not there is no failure.
	fs.remove_file("missing");
	fs.make_file("made");
	// The file c exists by now with the content A, and make_file must leave that content alone.
	fs.make_file("c");
	EXPECT_EQ(test_support::read_text(_folder / "c"), "A");
	EXPECT_TRUE(test_support::file_exists(_folder / "made"));
}

// Failed opens come back as results (and are logged); failures to make files and folders are fatal.
TEST_F(FileSystemTest, FailureTexts)
{
	FileSystem fs(_folder.path().c_str());
	testing::internal::CaptureStderr();
	// The two opens fail differently: in a folder that exists the missing file is named as such,
	// while a missing folder gives the general text about opening for input.
	auto missing = fs.open_input("none.bin", gorvane::memory_globals::default_allocator(), false);
	auto no_folder = fs.open_input("none/a.bin", gorvane::memory_globals::default_allocator(), false);
	const std::string log = testing::internal::GetCapturedStderr();
	ASSERT_TRUE(missing.is_error());
	EXPECT_EQ(std::string(missing.error()), "File does not exist `" + (_folder / "none.bin") + "`");
	ASSERT_TRUE(no_folder.is_error());
	EXPECT_EQ(
		std::string(no_folder.error()), "Cannot open file for input `" + (_folder / "none/a.bin") + "`");
	EXPECT_NE(log.find("error:   [FileSystem] Failed to open file '" + (_folder / "none.bin") +
				  "' due to error 'File does not exist `" + (_folder / "none.bin") + "`'\n"),
		std::string::npos)
		<< log;
	// Only a sharing violation is waited for on input.
	EXPECT_EQ(FakeClock::now(), 0.0);
	EXPECT_NE(
		report_text([&] { fs.make_file("none/f"); }).find("Cannot make file `" + (_folder / "none/f") + "`"),
		std::string::npos);
	EXPECT_NE(report_text([&] {
		fs.make_directory("none/d");
	}).find("Cannot make directory `" + (_folder / "none/d") + "`"),
		std::string::npos);
	fs.make_directory("d");
	// Making a folder that is already there is accepted without a report.
	fs.make_directory("d");
	EXPECT_TRUE(test_support::file_exists(_folder / "d"));
}

// Paths are bytes: a name that is not UTF-8 is opened as it is.
TEST_F(FileSystemTest, PathsAreBytes)
{
	FileSystem fs(_folder.path().c_str());
	{
		// The inner block releases the writer, which completes the file before it is read back.
		auto out =
			fs.open_output("bad\xff\xfe.txt", gorvane::memory_globals::default_allocator(), false, false);
		ASSERT_TRUE(out.is_some());
		out.value()->write("z", 1);
	}
	EXPECT_EQ(test_support::read_text(_folder / "bad\xff\xfe.txt"), "z");
}

} // namespace
} // namespace gorvane_test
