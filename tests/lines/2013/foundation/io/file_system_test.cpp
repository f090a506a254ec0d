/*
 * Exercises FileSystem against real files in a scratch folder: text goes out through open_output,
 * and separate helpers read back what landed on disk, so a fault in the class's reading cannot
 * hide one in its writing. The fixture holds that folder and a counting allocator to which
 * buffers, lists and strings are charged. assertion_text turns a failed check into text, so a test
 * can look for the message and carry on. Later cases cover tree making and removal, copies between
 * two file systems and the switch use_file_client.
 */
#include "foundation/io/file_system.h"
#include "foundation/io/file_system_platform_interface.h"

#include "client_ending_short.h"
#include "memory_globals_scope.h"
#include "test_support/files.h"
#include "test_support/scratch_folder.h"
#include "throwing_assertions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace gorvane;
using foundation_2013_test::assertion_text;
using foundation_2013_test::CountingAllocator;

namespace {

class FileSystem2013 : public foundation_2013_test::ThrowingAssertions
{
protected:
	std::string at(const std::string &name) const { return folder.path() + "/" + name; }
	static std::vector<std::string> sorted(const Vector<DynamicString> &v)
	{
		std::vector<std::string> out;
		for (const DynamicString &s : v)
			out.push_back(s.c_str());
		std::sort(out.begin(), out.end());
		return out;
	}
	// The buffer goes out of scope at the return, before the callers read the file back. A null
	// buffer ends this helper through ASSERT_TRUE, but the calling test goes on.
	void write(const FileSystem &fs, const char *path, const std::string &text, bool append = false)
	{
		SharedPtr<OutputBuffer> out = fs.open_output(path, a, append);
		ASSERT_TRUE(out);
		out->write(text.data(), uint32_t(text.size()));
	}
	test_support::ScratchFolder folder;
	CountingAllocator a;
};

// Stands in for a filter where nothing is to be left out, so that in the walk below the extension
// alone decides.
struct AcceptAll : FileFilter
{
	bool accept(const char *, const char *) override { return true; }
};

// The bytes of a remote file whose server fails after the first 10.
constexpr char DIGITS[] = "0123456789";

} // namespace

TEST_F(FileSystem2013, output_truncates_or_appends_and_input_reads_back)
{
	const FileSystem fs(folder.path().c_str());
	write(fs, "f.txt", "first version");
	write(fs, "f.txt", "second");
	EXPECT_EQ(test_support::read_text(at("f.txt")), "second");
	write(fs, "f.txt", "+more", true);
	EXPECT_EQ(test_support::read_text(at("f.txt")), "second+more");
	EXPECT_TRUE(fs.exists("f.txt"));
	// "second" has 6 bytes and "+more" 5, which makes 11. The 13 bytes of the first text are gone
	// because opening without append truncates.
	EXPECT_EQ(fs.size("f.txt"), 11u);
	uint32_t bytes = 0;
	EXPECT_FALSE(fs.size("missing", bytes));
	SharedPtr<InputBuffer> in = fs.open_input("f.txt", a);
	in->ensure_available(11);
	EXPECT_EQ(std::string(reinterpret_cast<const char *>(in->cursor()), 11), "second+more");
	// Released by hand because the live count is read while in is still in scope; a buffer still
	// held would be counted.
	in.release();
	EXPECT_EQ(a.live(), 0u);
}

TEST_F(FileSystem2013, the_empty_root_takes_paths_unchanged_and_a_missing_folder_gives_an_empty_output)
{
	const FileSystem fs("");
	write(fs, at("plain.kvx").c_str(), "x");
	EXPECT_EQ(test_support::read_text(at("plain.kvx")), "x");
	EXPECT_FALSE(fs.open_output(at("no/such/folder.kvx").c_str(), a));
	EXPECT_FALSE(test_support::file_exists(at("no")));
	// A root given on top of another is joined with a backslash even when it starts with a drive
	// itself, so both drive letters end up in the text.
	const FileSystem under("c:/data");
	EXPECT_STREQ(FileSystem(under, "c:/out/x").root(), "c:/data\\c:/out/x");
}

TEST_F(FileSystem2013, drive_forms_exist_without_the_disk_other_short_names_do_not)
{
	const struct
	{
		const char *path;
		bool exists;
	} cases[] = {{"c:", true}, {"c:\\.", true}, {"Z:/.", true}, {"c:\\", false}, {"ab", false},
		{"ab\\.", false}, {"1:", false}};
	for (const auto &c : cases)
		EXPECT_EQ(file_system_platform_interface::exists(c.path), c.exists) << c.path;
}

TEST_F(FileSystem2013, trees_listings_walks_and_removal)
{
	const FileSystem fs(folder.path().c_str());
	fs.make_tree("a/b\\c");
	EXPECT_TRUE(fs.is_directory("a\\b/c"));
	write(fs, "a/b/one.txt", "1");
	write(fs, "a/b/c/two.txt", "22");
	write(fs, "a/.hidden", "h");
	write(fs, "a/three.dat", "333");
	Vector<DynamicString> names(a);
	// The entry put in beforehand must still be there afterwards: list appends to its output and
	// does not clear it.
	names.push_back(DynamicString(a, "kept"));
	fs.list("a", names);
	EXPECT_EQ(sorted(names), (std::vector<std::string>{"b", "kept", "three.dat"}));

	Vector<DynamicString> files(a);
	// These paths begin with the folder asked for, while walk_relative further down leaves it out:
	// a\b\one.txt here is b\one.txt there. Both join with backslashes whatever the tree was made
	// with.
	list_files_recursive(fs, "a", files);
	EXPECT_EQ(sorted(files), (std::vector<std::string>{"a\\b\\c\\two.txt", "a\\b\\one.txt", "a\\three.dat"}));
	Vector<DynamicString> texts(a);
	find_files_with_extension(fs, "a", "txt", texts);
	EXPECT_EQ(texts.size(), 2u);

	ExtensionFilter txt("txt");
	AcceptAll all;
	Vector<DynamicString> walked(a);
	walk_relative(fs, "a", txt, all, walked);
	EXPECT_EQ(sorted(walked), (std::vector<std::string>{"b\\c\\two.txt", "b\\one.txt"}));

	// A file in the chain is no folder.
	EXPECT_NE(
		assertion_text([&] { fs.make_tree("a/three.dat/x"); }).find("Not a directory"), std::string::npos);

	// Listings leave dot-names out, so remove_tree cannot see them.
	EXPECT_NE(
		assertion_text([&] { remove_tree(fs, "a"); }).find("Cannot remove directory"), std::string::npos);
	// With this file gone the listing covers what is left in the folder, so the second remove_tree
	// can finish.
	fs.remove_file("a/.hidden");
	remove_tree(fs, "a");
	EXPECT_FALSE(fs.exists("a"));
}

TEST_F(FileSystem2013, absolute_trees_are_made_from_the_system_root)
{
	const FileSystem fs("");
	const std::string deep = at("x/y/z");
	fs.make_tree(deep.c_str());
	EXPECT_TRUE(test_support::file_exists(deep));
	// The last part names the file to come, so the folders before it are what has to be there
	// afterwards.
	make_tree_for_file(fs, at("p/q/file.txt").c_str());
	EXPECT_TRUE(test_support::file_exists(at("p/q")));
}

TEST_F(FileSystem2013, rename_never_replaces_and_copies_are_exact)
{
	const FileSystem fs(folder.path().c_str());
	const std::vector<char> bytes = test_support::random_bytes(100000, 9);
	test_support::write_file(at("big.bin"), bytes);
	write(fs, "other", "keep");
	EXPECT_FALSE(fs.rename("big.bin", "other"));
	EXPECT_EQ(test_support::read_text(at("other")), "keep");
	EXPECT_TRUE(fs.rename("other", "moved"));
	EXPECT_FALSE(fs.exists("other"));

	// Built before its folder exists, so the root is made on the next line before anything is
	// copied to it. The folders deep and in are then made by the copy functions, and the second
	// copy keeps the name moved.
	const FileSystem to(at("dest").c_str(), 1);
	fs.make_directory("dest");
	EXPECT_TRUE(copy_file_making_directories(fs, "big.bin", to, "deep/copy.bin"));
	EXPECT_EQ(test_support::read_file(at("dest/deep/copy.bin")), bytes);
	EXPECT_TRUE(copy_file_into_directory(fs, "moved", to, "in"));
	EXPECT_EQ(test_support::read_text(at("dest/in/moved")), "keep");
}

TEST_F(FileSystem2013, failures_and_routing_modes)
{
	const FileSystem fs(folder.path().c_str());
	EXPECT_NE(
		assertion_text([&] { fs.open_input("missing", a); }).find("File does not exist"), std::string::npos);
	EXPECT_NE(
		assertion_text([&] { fs.size("missing"); }).find("Cannot check size of file"), std::string::npos);
	EXPECT_FALSE(FileSystem("", 2).routes_to_file_client());
	// The switch is read when a FileSystem is constructed: routed keeps routing after the reset,
	// and local, built with mode 1 at the same moment, never does. A copy takes the routing over,
	// but one built from a parent and a sub path does not.
	use_file_client = true;
	const FileSystem routed("");
	const FileSystem local("", 1);
	use_file_client = false;
	EXPECT_TRUE(routed.routes_to_file_client());
	EXPECT_TRUE(FileSystem(routed).routes_to_file_client());
	EXPECT_FALSE(FileSystem(routed, "sub").routes_to_file_client());
	EXPECT_FALSE(local.routes_to_file_client());
	EXPECT_EQ(assertion_text([&] { routed.open_output("x", a); }), "not implemented");
	Vector<DynamicString> names(a);
	routed.list(folder.path().c_str(), names);
	EXPECT_EQ(names.size(), 0u);
}

TEST_F(FileSystem2013, a_tree_that_cannot_be_made_answers_false_without_a_check)
{
	const FileSystem fs(folder.path().c_str());
	write(fs, "file", "a file");
	// The rows run in order in one folder: the first makes x/y/z, so the second asks for a tree
	// that is already there and still gets true. A name of 300 characters is longer than common
	// file systems take for one part, at the end or in the middle of a path.
	const struct
	{
		std::string path;
		bool made;
	} cases[] = {
		{"x/y\\z", true},
		{"x/y", true},
		{"file", false},
		{"file/below", false},
		{std::string(300, 'd'), false},
		{"x/" + std::string(300, 'd') + "/z", false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.path.substr(0, 20));
		// Starts as the opposite of the expected answer, so a call that throws before it assigns
		// made fails the comparison too.
		bool made = !c.made;
		EXPECT_EQ(assertion_text([&] { made = fs.try_make_tree(c.path.c_str()); }), "");
		EXPECT_EQ(made, c.made);
	}
	// The return value and the value written to directory are checked together, so neither alone
	// can pass.
	bool directory = false;
	EXPECT_TRUE(fs.is_directory("x/y/z", directory) && directory);
	EXPECT_EQ(test_support::read_text(at("file")), "a file");
}

// A copy from a source that ends short stops there and fails, instead of waiting for bytes that
// will not come.
TEST_F(FileSystem2013, a_copy_from_a_source_that_ends_short_fails)
{
	const foundation_2013_test::ClientEndingShort<DIGITS, 10> client;
	const FileSystem remote = client.remote();
	// Mode 1 keeps the target on the local disk whatever use_file_client says.
	const FileSystem local(folder.path().c_str(), 1);
	const bool copied = copy_file(remote, "f", local, "copy");
	// The return value is what tells of the failure: the 10 bytes that arrived stay in the target
	// file, which is not removed.
	EXPECT_FALSE(copied);
	EXPECT_EQ(test_support::read_text(at("copy")), "0123456789");
}
