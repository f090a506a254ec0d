/*
 * Runs the file system, its helper functions and the lap clock against real files, comparing
 * results, bytes on disk and exact error texts. Most tests root a FileSystem at a scratch folder
 * and pass short relative names, while std::filesystem and the test_support helpers prepare and
 * inspect the same files by full path. Failures come from the system itself (/dev/full, a running
 * program, file permissions) or from a replaced system call, an overridden rename or a stub
 * client. The system call table, client instance, environment and current directory belong to the
 * whole process, so a test that changes one resets it before ending.
 */
#include "test_support/files.h"
#include "test_support/scratch_folder.h"

#include "foundation/collection/hash_function.h"
#include "foundation/io/clock.h"
#include "foundation/io/file_system.h"
#include "foundation/io/file_tree.h"
#include "foundation/io/output_archive.h"
#include "foundation/io/system_calls.h"
#include "foundation/memory/memory.h"
#include "foundation/network/file_client.h"

#include "support/memory_globals_fixture.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace gorvane;
using namespace gorvane_test;
using namespace test_support;

namespace {

// GoogleTest constructs a new fixture object for each test, so the folder member is made and
// destroyed once per test, and no test relies on files left by another.
class FileSystemTest : public MemoryGlobalsTest
{
protected:
	Allocator &a() { return memory_globals::default_allocator(); }
	// The file functions return a null text on success. Building a std::string from null is
	// undefined, so null becomes a visible word that a failed comparison can print.
	std::string text(const char *s) { return s ? s : "<null>"; }
	ScratchFolder dir;
};

// The count includes the `.` and `..` entries and the descriptor that opendir itself holds, so
// just the difference between two calls has a meaning, not the number alone.
int open_descriptors()
{
	int n = 0;
	DIR *d = opendir("/proc/self/fd");
	while (readdir(d))
		++n;
	closedir(d);
	return n;
}

// Copies into standard strings so that std::sort and std::find work on them and GoogleTest can
// print both sides of a mismatch.
std::vector<std::string> strings(const Vector<DynamicString> &v)
{
	std::vector<std::string> out;
	for (uint32_t i = 0; i < v.size(); ++i)
		out.push_back(v[i].c_str());
	return out;
}

} // namespace

TEST_F(FileSystemTest, export_road_writes_the_bytes_in_32_kib_blocks_and_closes_at_release)
{
	// The size is no multiple of the block: 5,000,003 bytes are 152 blocks of 32768 and a tail of
	// 19267, so a lost or padded last block changes the comparison.
	std::vector<char> bytes = random_bytes(5 * 1000 * 1000 + 3, 11);
	std::string target = dir / "scene.sjson";
	{
		// With an empty root the full path is used as it stands. The braces release the archive
		// and the buffer before the file is read back, so bytes that are written out at release
		// are counted too.
		FileSystem fs("");
		Error<SharedPtr<OutputBuffer>> result = fs.open_output(target.c_str(), a(), false);
		OutputArchive archive(result.value());
		archive.write(bytes.data(), uint32_t(bytes.size()));
		EXPECT_EQ(result.value()->error(), nullptr);
	}
	EXPECT_EQ(read_file(target), bytes);
}

TEST_F(FileSystemTest, open_output_truncates_or_appends)
{
	write_file(dir / "f", std::vector<char>(10, 'x'));
	FileSystem fs(dir.path().c_str());
	{
		Error<SharedPtr<OutputBuffer>> out = fs.open_output("f", a(), false);
		ASSERT_TRUE(out.is_some());
		// Checked while the buffer is still open and unwritten: the 10 old bytes must go at the
		// open itself, not at the first write or at the close.
		EXPECT_EQ(read_file(dir / "f").size(), 0u) << "empty until data is written";
	}
	// The open above emptied the file, so it is filled again; appending then has to give 10 + 3 =
	// 13 bytes.
	write_file(dir / "f", std::vector<char>(10, 'x'));
	{
		Error<SharedPtr<OutputBuffer>> out = fs.open_output("f", a(), true);
		out.value()->write("abc", 3);
	}
	std::vector<char> got = read_file(dir / "f");
	EXPECT_EQ(std::string(got.begin(), got.end()), "xxxxxxxxxxabc");
}

// A running program's file cannot be opened for writing (the sharing violation here): the open
// is tried again for 2 seconds, 100 ms apart, and succeeds once the program has ended.
TEST_F(FileSystemTest, busy_files_are_retried_for_two_seconds)
{
	// The program is run from a copy in the scratch folder, so the file being opened for writing
	// is not the system's own.
	std::filesystem::copy_file("/bin/sleep", dir / "busy");
	FileSystem fs(dir.path().c_str());
	struct Case
	{
		const char *seconds;
		bool opens;
		// Limits in seconds on the time spent inside open_output. The lower limit of 0.3 in the
		// second case covers several 100 ms waits, so an open that succeeded at once would fail
		// it.
		double least, most;
	} cases[] = {{"30", false, 2.0, 5.0}, {"1.0", true, 0.3, 10.0}};
	// A loaded machine may overshoot the retry window by tenths of a second, not tenfold; a retry
	// that waited for the busy program to end would open the file, which the first case refuses.
	// The second program runs for half the window, so that seeing it busy late still leaves a wait
	// to measure.
	for (const Case &c : cases) {
		pid_t pid = fork();
		if (pid == 0) {
			execl((dir / "busy").c_str(), "busy", c.seconds, (char *)nullptr);
			// Reached just when exec fails. _exit skips the exit handlers and stream buffers
			// copied from the parent, which exit would run and flush a second time.
			_exit(127);
		}
		ASSERT_GT(pid, 0);
		// Wait until the program runs from the file (a loaded machine may take seconds to exec it).
		// Asked of /proc, not by opening the file for writing: such a probe, made while the child
		// is in exec, makes that exec fail with ETXTBSY.
		const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
		// The /proc link gives the resolved path of the program, so the scratch path is resolved
		// too; a symbolic link in it would otherwise keep the two from ever matching.
		const std::filesystem::path program = std::filesystem::canonical(dir / "busy");
		bool busy = false;
		// Up to 1000 looks 10 ms apart, about ten seconds. Before the exec the link names the test
		// program, and a failed read gives an empty path through the error code overload; both
		// count as not yet.
		for (int i = 0; i < 1000 && !busy; ++i) {
			std::error_code e;
			busy = std::filesystem::read_symlink(exe, e) == program;
			if (!busy)
				usleep(10000);
		}
		// The assertion below returns from the test, so the child has to be ended first or it
		// would go on running.
		if (!busy)
			kill(pid, SIGKILL);
		ASSERT_TRUE(busy) << "the program never ran from the file";
		// Collects the child as soon as it ends, while this thread is held up in open_output. From
		// here to the join just EXPECT is used: an ASSERT would return with the thread still
		// joinable, and its destructor would then terminate the process.
		std::thread reaper([pid] { waitpid(pid, nullptr, 0); });
		auto start = std::chrono::steady_clock::now();
		Error<SharedPtr<OutputBuffer>> out = fs.open_output("busy", a(), true);
		double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		EXPECT_EQ(out.is_some(), c.opens) << c.seconds;
		if (!c.opens) {
			// The slash binds tighter than the plus, so the folder path is joined first. The
			// message carries the full path although the open was given the short name.
			EXPECT_EQ(text(out.error()), "Cannot open file for output `" + dir / "busy" + "`");
		}
		EXPECT_GE(took, c.least) << c.seconds;
		EXPECT_LE(took, c.most) << c.seconds;
		// In the first case the program has most of its 30 seconds left, and the join would wait
		// for them.
		kill(pid, SIGKILL);
		reaper.join();
	}
}

TEST_F(FileSystemTest, missing_folders_fail_until_the_tree_is_made)
{
	FileSystem fs("");
	std::string target = dir / "t/a/b.txt";
	Error<SharedPtr<OutputBuffer>> out = fs.open_output(target.c_str(), a(), false);
	ASSERT_TRUE(out.is_error());
	EXPECT_EQ(text(out.error()), "Cannot open file for output `" + target + "`");
	// Makes `t` and `t/a` but not `b.txt`, which has to be left for the open that follows. Opening
	// for output makes a file, never its folders.
	EXPECT_EQ(fs.make_tree_for_file(target.c_str()), nullptr);
	EXPECT_TRUE(fs.open_output(target.c_str(), a(), false).is_some());
	EXPECT_TRUE(file_exists(dir / "t/a/b.txt"));
}

TEST_F(FileSystemTest, open_input_of_a_missing_file_names_path_and_root)
{
	FileSystem fs(dir.path().c_str());
	Error<SharedPtr<InputBuffer>> in = fs.open_input("nope", a(), false);
	ASSERT_TRUE(in.is_error());
	// This text gives the path as passed and the root apart, where the other open errors give the
	// two joined.
	EXPECT_EQ(text(in.error()), "File does not exist `nope` with root `" + dir.path() + "`");
}

TEST_F(FileSystemTest, unreadable_file_fails_to_open_for_input)
{
	// Root can read a file whatever its mode, so the open would succeed and the test would fail
	// for no reason.
	if (geteuid() == 0)
		GTEST_SKIP() << "permissions do not bind root";
	write_file(dir / "secret", {'s'});
	// The file still exists but grants no access, so the failure must be reported as an open error
	// and not as a missing file.
	chmod((dir / "secret").c_str(), 0);
	FileSystem fs(dir.path().c_str());
	Error<SharedPtr<InputBuffer>> in = fs.open_input("secret", a(), false);
	ASSERT_TRUE(in.is_error());
	EXPECT_EQ(text(in.error()), "Cannot open file for input `" + (dir / "secret") + "`");
}

// A letter and a colon count as a drive, alone or followed by exactly `/.`. `C:x.` is as long as
// `C:/.` but lacks the slash, and `1:` does not start with a letter.
TEST_F(FileSystemTest, drive_paths_are_a_letter_and_a_colon)
{
	FileSystem fs("");
	struct Case
	{
		const char *path;
		bool drive;
	} cases[] = {{"C:", true}, {"C:/.", true}, {"z:", true}, {"ab", false}, {"/t", false}, {"1:", false},
		{"C:x.", false}, {"", false}};
	for (const Case &c : cases) {
		EXPECT_EQ(FileSystem::is_drive_path(c.path), c.drive) << c.path;
		// Drive paths are reported as existing although this system has no drives. The other paths
		// go through a real lookup, so the test counts on none of them existing.
		EXPECT_EQ(fs.exists(c.path), c.drive) << c.path;
	}
	EXPECT_TRUE(fs.is_directory("C:").value());
	EXPECT_TRUE(fs.exists("/"));
}

TEST_F(FileSystemTest, make_tree_makes_parents_outermost_first)
{
	FileSystem fs(dir.path().c_str());
	EXPECT_EQ(fs.make_directory("a"), nullptr);
	EXPECT_EQ(fs.make_directory("a"), nullptr) << "an existing directory is success";
	// `a` is already there, so the tree has to pass over an existing parent and add just `a/b` and
	// `a/b/c`.
	EXPECT_EQ(make_tree(fs, "a/b/c"), nullptr);
	EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b/c"));

	// Neither `r` nor `r/s` exists yet when the file system is constructed; the constructor
	// accepts that, and making `x` has to create both.
	FileSystem missing_root((dir / "r/s").c_str());
	EXPECT_EQ(missing_root.make_directory("x"), nullptr) << "the root is made first";
	EXPECT_TRUE(std::filesystem::is_directory(dir / "r/s/x"));
}

TEST_F(FileSystemTest, make_tree_of_a_relative_path_under_an_empty_root)
{
	// With an empty root and a relative path the result depends on the current directory, which
	// belongs to the process. It is moved into the scratch folder for one call and put back before
	// anything is checked.
	std::filesystem::path before = std::filesystem::current_path();
	std::filesystem::current_path(dir.path());
	FileSystem fs("");
	const char *e = make_tree(fs, "p/q");
	std::filesystem::current_path(before);
	EXPECT_EQ(text(e), "<null>");
	EXPECT_TRUE(std::filesystem::is_directory(dir / "p/q"));
}

TEST_F(FileSystemTest, make_directory_reports_the_system_error)
{
	// A plain file stands where a parent folder is needed, so the system answers ENOTDIR, and the
	// message has to end in that number.
	write_file(dir / "file", {'x'});
	FileSystem fs(dir.path().c_str());
	EXPECT_EQ(text(fs.make_directory("file/sub")),
		"Cannot make directory `" + (dir / "file/sub") + "`. Error: " + std::to_string(ENOTDIR));
}

TEST_F(FileSystemTest, hash_equals_murmur_hash_across_piece_boundaries)
{
	FileSystem fs(dir.path().c_str());
	// The sizes lie on, just below and just above the 65536-byte piece: 65537 leaves one byte for
	// a second piece, and 3 * 65536 + 1 = 196609 one byte after three whole ones. The expected
	// value hashes the same bytes in a single call with seed 0.
	for (size_t n :
		{size_t(0), size_t(1), size_t(65535), size_t(65536), size_t(65537), size_t(3 * 65536 + 1)}) {
		std::vector<char> bytes = random_bytes(n, uint32_t(n));
		write_file(dir / "h", bytes);
		Error<uint64_t> h = fs.hash("h");
		ASSERT_TRUE(h.is_some()) << n;
		EXPECT_EQ(h.value(), murmur_hash_64(bytes.data(), int32_t(n), 0)) << n;
	}
	EXPECT_TRUE(fs.hash("missing").is_error());
}

TEST_F(FileSystemTest, rename_never_replaces)
{
	write_file(dir / "a", {'a'});
	write_file(dir / "b", {'b'});
	FileSystem fs(dir.path().c_str());
	// The POSIX rename would replace `b` without a word. Here an occupied target must give EEXIST
	// and leave both files as they were, which write_and_swap has to allow for.
	EXPECT_EQ(text(fs.rename("a", "b")),
		"Error renaming `" + (dir / "a") + "` to `" + (dir / "b") + "`: " + std::to_string(EEXIST));
	EXPECT_EQ(read_file(dir / "b"), std::vector<char>{'b'});
	EXPECT_EQ(fs.rename("a", "c"), nullptr);
	EXPECT_FALSE(file_exists(dir / "a"));
	// `a` has just been renamed away. Removing a missing file is an error, unlike making a
	// directory that exists.
	EXPECT_EQ(text(fs.remove_file("a")), "Cannot remove file `" + (dir / "a") + "`");
	EXPECT_EQ(fs.remove_file("c"), nullptr);
}

TEST_F(FileSystemTest, sizes_times_and_kinds)
{
	write_file(dir / "f", std::vector<char>(1234, 'x'));
	FileSystem fs(dir.path().c_str());
	EXPECT_EQ(fs.size("f").value(), 1234u);
	EXPECT_EQ(text(fs.size("g").error()), "Cannot check size of file `" + (dir / "g") + "`");
	EXPECT_FALSE(fs.is_directory("f").value());
	// The empty path stands for the root itself.
	EXPECT_TRUE(fs.is_directory("").value());
	EXPECT_EQ(text(fs.is_directory("g").error()), "Cannot check if path is directory `" + (dir / "g") + "`");
	EXPECT_EQ(text(fs.last_modified_time("g").error()),
		"Cannot check last modified time of file `" + (dir / "g") + "`");

	// The part below a second is 2345670 units, or 0.234567 s, so a time stored in whole seconds
	// or milliseconds would not compare equal when read back.
	uint64_t t = 132000000000000000ull + 12345670; // a file time in 2019, whole 100 ns units
	EXPECT_EQ(fs.set_last_modified_time("f", t), nullptr);
	EXPECT_EQ(fs.last_modified_time("f").value(), t);
	EXPECT_EQ(text(fs.set_last_modified_time("g", t)), "Cannot set last modified time `" + (dir / "g") + "`");

	// The present time has to survive the same round trip exactly, with no rounding in either
	// direction.
	uint64_t now = current_file_time();
	EXPECT_EQ(fs.set_last_modified_time("f", now), nullptr);
	EXPECT_EQ(fs.last_modified_time("f").value(), now);
}

TEST_F(FileSystemTest, paths_resolve_against_the_root)
{
	// The roots in this test need not exist, as paths are joined as text. A file system made from
	// another joins its root to the parent's, giving `/r/s`; a copy takes that finished root over,
	// and assignment replaces it.
	FileSystem fs("/r");
	EXPECT_STREQ(fs.resolved_path("x", a()).c_str(), "/r/x");
	DynamicString out(a());
	EXPECT_TRUE(fs.absolute_path("y", out));
	EXPECT_STREQ(out.c_str(), "/r/y");
	EXPECT_STREQ(fs.absolute_path("z", a()).c_str(), "/r/z");
	FileSystem sub(fs, "s");
	EXPECT_STREQ(sub.root(), "/r/s");
	FileSystem copy(sub);
	EXPECT_STREQ(copy.root(), "/r/s");
	copy = FileSystem("/q");
	EXPECT_STREQ(copy.root(), "/q");
}

TEST_F(FileSystemTest, listings_are_depth_first_with_directories_after_their_contents)
{
	// Three folders and four files make the seven expected entries.
	for (const char *d : {"a", "a/b", "c"})
		std::filesystem::create_directory(dir / d);
	for (const char *f : {"x", "a/y", "a/b/z", "c/w"})
		write_file(dir / f, {'1'});
	FileSystem fs(dir.path().c_str());
	Vector<DynamicString> all(a());
	// The last argument asks for the folders themselves to be listed as well. The filter gets the
	// folder flag first, and an entry it refuses is left out.
	list_files(
		fs, "", all, [](bool, const char *, const char *) { return true; }, true);
	std::vector<std::string> got = strings(all);
	// A name that is absent gets the position one past the end, so it fails as the left side of a
	// comparison. Only the order between a folder and its contents is checked, since the order of
	// neighbours depends on the disk.
	auto at = [&](const std::string &s) { return std::find(got.begin(), got.end(), s) - got.begin(); };
	EXPECT_EQ(got.size(), 7u);
	EXPECT_LT(at("a/b/z"), at("a/b"));
	EXPECT_LT(at("a/b"), at("a"));
	EXPECT_LT(at("a/y"), at("a"));
	EXPECT_LT(at("c/w"), at("c"));

	// Refusing a folder in the filter also keeps the walk out of it. `a/y`, `a/b/z` and `c/w`
	// would pass as files but are never reached, which leaves `x`.
	Vector<DynamicString> files(a());
	list_files(
		fs, "", files, [](bool is_dir, const char *, const char *) { return !is_dir; }, false);
	EXPECT_EQ(strings(files), std::vector<std::string>{"x"});

	// The first call gives bare names and the second puts the folder in front of them. Neither
	// goes down into `a/b`, so `z` is absent from both.
	Vector<DynamicString> names(a()), paths(a());
	list_directory(fs, "a", names, [](bool, const char *, const char *) { return true; });
	list_directory_paths(fs, "a", paths, [](bool, const char *, const char *) { return true; });
	std::vector<std::string> n = strings(names), p = strings(paths);
	std::sort(n.begin(), n.end());
	std::sort(p.begin(), p.end());
	EXPECT_EQ(n, (std::vector<std::string>{"b", "y"}));
	EXPECT_EQ(p, (std::vector<std::string>{"a/b", "a/y"}));

	// A folder that does not exist gives an empty list, not an error.
	Vector<DynamicString> none(a());
	list_files(
		fs, "missing", none, [](bool, const char *, const char *) { return true; }, true);
	EXPECT_EQ(none.size(), 0u);
}

// Links to folders above them would repeat the tree without end; they are listed, not entered.
TEST_F(FileSystemTest, listings_do_not_descend_into_linked_folders)
{
	for (const char *d : {"a", "b"})
		std::filesystem::create_directory(dir / d);
	write_file(dir / "a/f", {'1'});
	// Relative link targets are resolved from the folder that holds the link, so `self` leads back
	// to the scratch folder, and `a/to_b` with `b/to_a` forms a circle. `file_link` leads to a
	// file and has to be listed like one.
	std::filesystem::create_directory_symlink(".", dir / "self");
	std::filesystem::create_directory_symlink("../b", dir / "a/to_b");
	std::filesystem::create_directory_symlink("../a", dir / "b/to_a");
	std::filesystem::create_symlink("a/f", dir / "file_link");
	FileSystem fs(dir.path().c_str());
	Vector<DynamicString> all(a());
	list_files(
		fs, "", all, [](bool, const char *, const char *) { return true; }, true);
	std::vector<std::string> got = strings(all);
	std::sort(got.begin(), got.end());
	EXPECT_EQ(got, (std::vector<std::string>{"a", "a/f", "a/to_b", "b", "b/to_a", "file_link", "self"}));

	// This filter accepts everything, so the walk still enters real folders and finds `a/f`. With
	// the last argument false, folders are left out, and the links to folders count as such.
	Vector<DynamicString> files(a());
	list_files(
		fs, "", files, [](bool, const char *, const char *) { return true; }, false);
	std::vector<std::string> file_names = strings(files);
	std::sort(file_names.begin(), file_names.end());
	EXPECT_EQ(file_names, (std::vector<std::string>{"a/f", "file_link"}));
}

TEST_F(FileSystemTest, copies)
{
	// 100000 bytes are three blocks of 32768 and a tail of 1696, so the copy has to go round more
	// than once.
	std::vector<char> bytes = random_bytes(100000, 12);
	std::filesystem::create_directory(dir / "src");
	write_file(dir / "src/one", bytes);
	write_file(dir / "src/two", {'2'});
	FileSystem fs(dir.path().c_str());
	EXPECT_EQ(copy_file(fs, "src/one", fs, "copy"), nullptr);
	EXPECT_EQ(read_file(dir / "copy"), bytes);
	// Neither `d` nor `d/e` exists; both are made, and the file keeps its own name inside.
	EXPECT_EQ(copy_file_to_directory(fs, "src/one", fs, "d/e"), nullptr);
	EXPECT_EQ(read_file(dir / "d/e/one"), bytes);
	Vector<DynamicString> names(a());
	names.push_back(DynamicString(a(), "one"));
	names.push_back(DynamicString(a(), "two"));
	EXPECT_EQ(copy_files(fs, "src", names, fs, "out"), nullptr);
	EXPECT_EQ(read_file(dir / "out/two"), std::vector<char>{'2'});
	// The names are copied in order, and `one` and `two` are already in `out`. Getting the message
	// about `three` shows that copying over existing files went through first.
	names.push_back(DynamicString(a(), "three"));
	EXPECT_EQ(text(copy_files(fs, "src", names, fs, "out")),
		"File does not exist `src/three` with root `" + dir.path() + "`");
	EXPECT_TRUE(copy_file_contents(fs, "src/two", fs, "contents"));
}

TEST_F(FileSystemTest, copy_file_contents_with_a_missing_source_leaves_the_target_alone)
{
	write_file(dir / "target", {'k', 'e', 'e', 'p'});
	FileSystem fs(dir.path().c_str());
	// Opening for output empties a file, so the source has to be opened first; otherwise `target`
	// would be lost before the missing source was noticed.
	EXPECT_FALSE(copy_file_contents(fs, "missing", fs, "target"));
	EXPECT_EQ(read_file(dir / "target"), (std::vector<char>{'k', 'e', 'e', 'p'}));
}

TEST_F(FileSystemTest, a_full_disk_fails_the_export_and_the_copy)
{
	FileSystem fs("");
	std::vector<char> bytes = random_bytes(70000, 13);
	{
		// On Linux /dev/full opens normally and refuses writes with a no-space error, so the
		// failure appears in the buffer's error and not in the open.
		Error<SharedPtr<OutputBuffer>> out = fs.open_output("/dev/full", a(), false);
		OutputArchive archive(out.value());
		archive.write(bytes.data(), uint32_t(bytes.size()));
		out.value()->flush();
		// 70000 bytes make more than two blocks, yet the error kept is that of the first, at
		// offset 0. It is read before release, while the buffer can still be asked.
		EXPECT_EQ(
			text(out.value()->error()), "Cannot write 32768 bytes at offset 0: No space left on device");
	}
	write_file(dir / "src", bytes);
	// copy_file puts the target's name in front of the buffer's text; copy_file_contents below
	// reports the same failure just as false.
	EXPECT_EQ(text(copy_file(fs, (dir / "src").c_str(), fs, "/dev/full")),
		"Cannot copy to `/dev/full`: Cannot write 32768 bytes at offset 0: No space left on device");
	EXPECT_FALSE(copy_file_contents(fs, (dir / "src").c_str(), fs, "/dev/full"));
}

TEST_F(FileSystemTest, a_failed_size_closes_the_handle)
{
	write_file(dir / "f", {'x'});
	FileSystem fs(dir.path().c_str());
	int before = open_descriptors();
	// Fails the size query as the real call would, with -1 and errno. It comes after the file has
	// been opened, so each open holds a descriptor that it must give back.
	system_calls().fstat = [](int, struct stat *) {
		errno = EIO;
		return -1;
	};
	Error<SharedPtr<InputBuffer>> in = fs.open_input("f", a(), false);
	Error<SharedPtr<OutputBuffer>> out = fs.open_output("g", a(), false);
	// The table is shared by the whole process, so the real calls return before any expectation
	// runs.
	reset_system_calls();
	EXPECT_EQ(text(in.error()), "Cannot check size of file `" + (dir / "f") + "`");
	EXPECT_EQ(text(out.error()), "Cannot check size of file `" + (dir / "g") + "`");
	// Both results are still alive here but hold errors, so an equal count means the two
	// descriptors were closed on the failure path.
	EXPECT_EQ(open_descriptors(), before);
}

namespace {

// Refuses one rename, to show what write_and_swap does when its last step fails.
class FailingRename : public FileSystem
{
public:
	FailingRename(const char *root, const char *refused) : FileSystem(root, LOCAL_DISK), _refused(refused) {}
	const char *rename(const char *old_path, const char *new_path) override
	{
		// Compares the old path as the caller spelled it, before it is joined to the root, so
		// moving the target to the backup and back still goes through to the real rename.
		if (std::string(old_path) == _refused)
			return "refused";
		return FileSystem::rename(old_path, new_path);
	}
	std::string _refused;
};

} // namespace

TEST_F(FileSystemTest, write_and_swap_leaves_the_old_or_the_new_file_never_neither)
{
	FileSystem fs(dir.path().c_str());
	// There is no target yet, so there is nothing to back up and the new file just takes the name.
	write_file(dir / "new", {'n'});
	EXPECT_EQ(write_and_swap(fs, "target", "new", "backup"), nullptr);
	EXPECT_EQ(read_file(dir / "target"), std::vector<char>{'n'});
	EXPECT_FALSE(file_exists(dir / "backup"));

	write_file(dir / "new", {'m'});
	// A backup left from an earlier run must not block the swap. Since rename refuses an occupied
	// name, it has to be cleared before the target can move there.
	write_file(dir / "backup", {'o', 'l', 'd'});
	EXPECT_EQ(write_and_swap(fs, "target", "new", "backup"), nullptr);
	EXPECT_EQ(read_file(dir / "target"), std::vector<char>{'m'});
	EXPECT_FALSE(file_exists(dir / "backup"));

	// The swap before this one renamed `new` away, so the source is missing now.
	EXPECT_EQ(text(write_and_swap(fs, "target", "new", "backup")),
		"Failed write_and_swap, file `new` does not exist");

	// The target holds `m`. It is moved to the backup, the rename of `new` is refused, and the
	// backup has to be moved back, so `m` is read again.
	FailingRename failing(dir.path().c_str(), "new");
	write_file(dir / "new", {'z'});
	EXPECT_EQ(text(write_and_swap(failing, "target", "new", "backup")),
		"Failed write_and_swap while renaming `new` to `target`");
	EXPECT_EQ(read_file(dir / "target"), std::vector<char>{'m'}) << "old target restored";
}

namespace {

// Gives answers the scratch folder could not: one existing name, a size of 77 for whatever is
// asked, and a prefix on resolved paths. A result thus shows whether the client or the disk was
// consulted.
class StubClient : public FileClient
{
public:
	const char *connect(const FileClientConfig &) override { return nullptr; }
	void install(const char *) override {}
	bool exists(const char *path) override { return std::string(path) == "remote"; }
	uint32_t size(const char *) override { return 77; }
	SharedPtr<InputBuffer> open_input(const char *, Allocator &) override { return SharedPtr<InputBuffer>(); }
	DynamicString resolved_path(const char *path, Allocator &a) override
	{
		DynamicString s(a, "10.0.0.2:80:");
		s += path;
		return s;
	}
};

} // namespace

TEST_F(FileSystemTest, with_a_file_client_the_default_mode_routes_and_refuses_writing)
{
	StubClient client;
	FileClient::set_instance(&client);
	// The first is constructed with a client installed and the second asks for the disk outright.
	// The third is constructed while no client is installed, which is why the instance is cleared
	// and set again around it.
	FileSystem remote(dir.path().c_str());
	FileSystem local(dir.path().c_str(), FileSystem::LOCAL_DISK);
	FileClient::set_instance(nullptr);
	FileSystem made_after(dir.path().c_str());
	FileClient::set_instance(&client);

	EXPECT_TRUE(remote.uses_file_client());
	EXPECT_FALSE(local.uses_file_client());
	EXPECT_TRUE(remote.exists("remote"));
	EXPECT_FALSE(local.exists("remote"));
	EXPECT_EQ(remote.size("any").value(), 77u);
	EXPECT_STREQ(remote.resolved_path("a/b", a()).c_str(), "10.0.0.2:80:a/b");
	DynamicString out(a(), "unchanged");
	// A client's path has no absolute form on this disk, so the call returns false and must leave
	// the output string untouched.
	EXPECT_FALSE(remote.absolute_path("x", out));
	EXPECT_STREQ(out.c_str(), "unchanged");
	// These calls return the refusal as a text that the caller can handle. The pointers are read
	// after the results that gave them may be gone, so the text must not belong to those results.
	for (const char *e : {remote.remove_file("x"), remote.rename("x", "y"), remote.make_directory("x"),
			 remote.is_directory("x").error(), remote.last_modified_time("x").error(),
			 remote.open_output("x", a(), false).error()})
		EXPECT_EQ(text(e), "Not supported for file client");
	// Unlike the calls above, this one ends the process. EXPECT_EXIT runs it in a child process
	// and checks the exit code and error output, so the test itself goes on.
	EXPECT_EXIT(
		{
			Vector<DynamicString> v(a());
			remote.entries("", v);
		},
		::testing::ExitedWithCode(1), "Not supported for file client");
	EXPECT_EXIT(remote.set_last_modified_time("x", 0), ::testing::ExitedWithCode(1),
		"Assertion failed `!_use_file_client`");
	FileClient::set_instance(nullptr);
	EXPECT_FALSE(made_after.uses_file_client());
}

TEST_F(FileSystemTest, user_folders_follow_the_xdg_variables)
{
	struct Saved
	{
		const char *name;
		std::string value;
		// Tells a variable that was unset from one set to empty, which need different treatment
		// when they are restored.
		bool set;
	} saved[] = {{"XDG_CONFIG_HOME", "", false}, {"XDG_DATA_HOME", "", false}, {"HOME", "", false}};
	// The value is copied because later setenv calls may invalidate the pointer that getenv
	// returned.
	for (Saved &v : saved)
		if (const char *e = getenv(v.name))
			v.value = e, v.set = true;

	DynamicString out(a());
	setenv("XDG_CONFIG_HOME", "/cfg", 1);
	setenv("XDG_DATA_HOME", "/data", 1);
	EXPECT_TRUE(application_data_directory(out));
	EXPECT_STREQ(out.c_str(), "/cfg");
	EXPECT_TRUE(local_application_data_directory(out));
	EXPECT_STREQ(out.c_str(), "/data");
	// One variable is now missing and the other relative; both cases must fall back to a folder
	// below HOME.
	unsetenv("XDG_CONFIG_HOME");
	setenv("XDG_DATA_HOME", "relative/is/ignored", 1);
	setenv("HOME", "/home/u", 1);
	EXPECT_TRUE(application_data_directory(out));
	EXPECT_STREQ(out.c_str(), "/home/u/.config");
	EXPECT_TRUE(local_application_data_directory(out));
	EXPECT_STREQ(out.c_str(), "/home/u/.local/share");

	for (Saved &v : saved) {
		if (v.set)
			setenv(v.name, v.value.c_str(), 1);
		else
			unsetenv(v.name);
	}
}

// Each lap lies between the readings of the same clock taken around its two ends, however long
// load holds the thread between them.
TEST(ClockTest, laps_measure_the_time_since_the_previous_lap)
{
	auto now = [] { return std::chrono::steady_clock::now(); };
	auto seconds = [](std::chrono::steady_clock::duration d) {
		return std::chrono::duration<double>(d).count();
	};
	Clock clock;
	const auto before_start = now();
	// Sets the starting point; the value it returns covers an unknown time and is dropped.
	clock.lap();
	const auto after_start = now();
	usleep(20000);
	const auto before_first = now();
	const double first = clock.lap();
	const auto after_first = now();
	const double second = clock.lap();
	const auto after_second = now();
	// usleep waits at least the time asked for, so 20 ms is a lower limit however slow the machine
	// is.
	EXPECT_GE(first, 0.02);
	// The lap starts between before_start and after_start and ends between before_first and
	// after_first. Its shortest possible length is therefore the inner gap and its longest the
	// outer one; the second lap is bounded in the same way.
	EXPECT_GE(first, seconds(before_first - after_start));
	EXPECT_LE(first, seconds(after_first - before_start));
	EXPECT_GE(second, 0.0);
	EXPECT_LE(second, seconds(after_second - before_first));
}
