/*
 * Checks writing from FileSystem::open_output down to the bytes on disk. A writer gathers bytes
 * into chunks of 32768 and hands them to the write call of the platform table; finish, or else the
 * release of the last reference, writes the rest and completes the file. The tests swap system
 * calls for versions that record, shorten or fail. The fixture restores the platform table, but
 * not the calls of safe_save or the variables that steer spy_write, so a test that changes those
 * resets them itself.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "foundation/io/file_output_buffer.h"
#include "foundation/io/file_system.h"
#include "foundation/memory/memory_globals.h"
#include "io_fixture.h"
#include "safe_save/safe_save.h"
#include "test_support/folder_flush.h"

using gorvane::FileSystem;
using gorvane::OutputBuffer;
using gorvane::SharedPtr;

namespace gorvane_test {
namespace {

typedef IoTest OutputTest;

// Where spy_write records the size of each write, or null to record nothing.
std::vector<size_t> *g_writes = nullptr;
// The most bytes that spy_write takes in one call. 0 means no limit.
size_t g_short_limit = 0;
// How many writes still succeed before the following ones fail with ENOSPC. At -1 none is made to
// fail.
int g_fail_after = -1;

// A refused call returns before anything is recorded. The size is recorded after the limit is
// applied, so the list shows what was passed to the system rather than what the caller offered.
ssize_t spy_write(int fd, const void *b, size_t n)
{
	if (g_fail_after == 0) {
		errno = ENOSPC;
		return -1;
	}
	if (g_fail_after > 0)
		--g_fail_after;
	if (g_short_limit && n > g_short_limit)
		n = g_short_limit;
	if (g_writes)
		g_writes->push_back(n);
	return ::write(fd, b, n);
}

// The export road: a file system with an empty root, open_output, write, release.
TEST_F(OutputTest, ExportRoadWritesTheExactFile)
{
	const std::vector<char> bytes = test_support::random_bytes(100000, 7);
	for (const std::string &root : {std::string(), _folder.path(), std::string("/")}) {
		FileSystem fs(root.c_str());
		// The same file is named in three ways: by its full path under the empty root, by its bare
		// name under the scratch folder, and without its leading slash under the root "/".
		const std::string target = root.empty() ? _folder / "scene.kvx"
			: root == "/"                       ? (_folder / "scene.kvx").substr(1)
												: "scene.kvx";
		{
			auto out =
				fs.open_output(target.c_str(), gorvane::memory_globals::default_allocator(), false, false);
			ASSERT_TRUE(out.is_some()) << out.error();
			out.value()->write(bytes.data(), bytes.size());
		}
		EXPECT_EQ(test_support::read_file(_folder / "scene.kvx"), bytes) << root;
		// The target is the only entry, so nothing the writer used on the way is left in the
		// folder.
		EXPECT_EQ(test_support::folder_entries(_folder.path()), std::vector<std::string>{"scene.kvx"});
	}
}

TEST_F(OutputTest, WritesInWholeChunksAndTheRestAtRelease)
{
	std::vector<size_t> writes;
	g_writes = &writes;
	gorvane::system_file::platform().write = spy_write;
	{
		FileSystem fs(_folder.path().c_str());
		auto out =
			fs.open_output("a.bin", gorvane::memory_globals::default_allocator(), false, false).value();
		const std::vector<char> bytes(100000, 'x');
		// A hundred writes of 1000 bytes reach the system as three chunks, 98304 bytes in all. The
		// other 1696 stay in the buffer until the release.
		for (size_t at = 0; at < bytes.size(); at += 1000)
			out->write(bytes.data() + at, 1000);
		// Looked at while the writer is still open, to tell the chunks from the write made by the
		// release.
		EXPECT_EQ(writes, (std::vector<size_t>{32768, 32768, 32768}));
	}
	// Points to a vector of this test, so it is cleared before that vector goes away.
	g_writes = nullptr;
	EXPECT_EQ(writes, (std::vector<size_t>{32768, 32768, 32768, 1696}));
	EXPECT_EQ(test_support::read_file(_folder / "a.bin").size(), 100000u);
}

TEST_F(OutputTest, ShortWritesAreLooped)
{
	// At most 777 bytes go through per call, so the 70000 bytes need more than 90 calls, each
	// continuing where the one before stopped.
	g_short_limit = 777;
	gorvane::system_file::platform().write = spy_write;
	const std::vector<char> bytes = test_support::random_bytes(70000, 3);
	{
		FileSystem fs(_folder.path().c_str());
		auto out =
			fs.open_output("a.bin", gorvane::memory_globals::default_allocator(), false, false).value();
		out->write(bytes.data(), bytes.size());
		EXPECT_TRUE(out->finish());
	}
	g_short_limit = 0;
	EXPECT_EQ(test_support::read_file(_folder / "a.bin"), bytes);
}

// A failing write is reported to the caller and the good file stays as it was.
TEST_F(OutputTest, FailedWriteKeepsTheOldFile)
{
	test_support::write_text(_folder / "a.kvx", "good content");
	gorvane::system_file::platform().write = spy_write;
	// One write goes through and the next fails, so the failure comes when part of the new content
	// has already been written.
	g_fail_after = 1;
	bool finished = true;
	int error = 0;
	{
		FileSystem fs(_folder.path().c_str());
		auto out =
			fs.open_output("a.kvx", gorvane::memory_globals::default_allocator(), false, false).value();
		const std::vector<char> bytes(80000, 'y');
		testing::internal::CaptureStderr();
		out->write(bytes.data(), bytes.size());
		// finish is asked while the buffer is alive, as its result and the kept errno are the way
		// the caller learns of the failure.
		finished = out->finish();
		error = out->error();
	}
	testing::internal::GetCapturedStderr();
	// The count has run down to 0 by now, which would make later users of spy_write fail at once.
	g_fail_after = -1;
	EXPECT_FALSE(finished);
	EXPECT_EQ(error, ENOSPC);
	EXPECT_EQ(test_support::read_text(_folder / "a.kvx"), "good content");
	// The partly written new content must not remain as a second file beside the old one.
	EXPECT_EQ(test_support::folder_entries(_folder.path()), std::vector<std::string>{"a.kvx"});
}

// The folder's flush fails after the file took the new content: the caller hears that the file
// was written and its folder's flush failed, not that the write failed.
TEST_F(OutputTest, FailedFolderFlushSaysTheFileWasWritten)
{
	test_support::write_text(_folder / "a.kvx", "good content");
	// Replaces the fsync that safe_save calls by one that fails for the folder, while the write of
	// the file itself succeeds.
	safe_save::calls().fsync = test_support::fail_folder_flush;
	bool finished = true;
	std::string text, log;
	{
		FileSystem fs(_folder.path().c_str());
		auto out =
			fs.open_output("a.kvx", gorvane::memory_globals::default_allocator(), false, false).value();
		out->write("new", 3);
		finished = out->finish();
		text = out->error_text();
		// A caller that never asked hears it in the log.
		auto unasked =
			fs.open_output("b.kvx", gorvane::memory_globals::default_allocator(), false, false).value();
		unasked->write("new", 3);
		testing::internal::CaptureStderr();
		// Assigning an empty pointer drops the last reference while the log is captured. finish
		// was never called on this writer, so the release has to report the failure.
		unasked = SharedPtr<OutputBuffer>();
		log = testing::internal::GetCapturedStderr();
	}
	// Put back after both writers are gone, and by hand, because the fixture does not know these
	// calls.
	safe_save::calls() = safe_save::system_calls();
	EXPECT_FALSE(finished);
	EXPECT_EQ(text, "saved, but the flush of its folder failed: Input/output error");
	EXPECT_EQ(test_support::read_text(_folder / "a.kvx"), "new");
	EXPECT_NE(log.find("Wrote `" + (_folder / "b.kvx") +
				  "`, but the flush of its folder failed: Input/output error"),
		std::string::npos)
		<< log;
	EXPECT_EQ(test_support::read_text(_folder / "b.kvx"), "new");
}

// A sink the system refuses (a full device): the buffer keeps the failure; callers without a
// result get the assertion text with both counts.
TEST_F(OutputTest, FullDevice)
{
	// /dev/full can be opened for writing, but writes to it fail with ENOSPC.
	gorvane::SystemFile f = open_file("/dev/full", O_WRONLY);
	{
		gorvane::FileOutputBuffer out(f, gorvane::memory_globals::default_allocator());
		// Three bytes fit in the buffer, so the device is not touched until finish.
		out.write("abc", 3);
		testing::internal::CaptureStderr();
		EXPECT_FALSE(out.finish());
		testing::internal::GetCapturedStderr();
		EXPECT_EQ(out.error(), ENOSPC);
	}
	gorvane::SystemFile g = open_file("/dev/full", O_WRONLY);
	const std::string text = report_text([&] { g.write_or_fail("abcd", 4); });
	// No buffer was built over g, so the test closes it.
	g.close();
	EXPECT_NE(text.find("WriteFile failed! wrote 0 of 4 bytes"), std::string::npos) << text;
}

// A caller that only releases the buffer has no result to carry a failure: the failed write ends
// the process with the counts.
TEST(OutputDeathTest, AFailedWriteOfACallerWithoutAResultIsFatal)
{
	// In this style the child starts the test program afresh instead of going on from a fork, so
	// the statement starts the memory globals itself.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(
		{
			gorvane::memory_globals::init();
			gorvane::SystemFile f;
			f.handle = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
			gorvane::FileOutputBuffer out(f, gorvane::memory_globals::default_allocator());
			out.write("abc", 3);
		},
		::testing::ExitedWithCode(3), "WriteFile failed! wrote 0 of 3 bytes");
}

TEST_F(OutputTest, AppendAndTruncate)
{
	test_support::write_text(_folder / "ten.txt", "0123456789");
	FileSystem fs(_folder.path().c_str());
	{
		auto out =
			fs.open_output("ten.txt", gorvane::memory_globals::default_allocator(), true, false).value();
		// An appending writer starts at the end of the existing content.
		EXPECT_EQ(out->position(), 10);
		out->write("abcde", 5);
	}
	EXPECT_EQ(test_support::read_text(_folder / "ten.txt"), "0123456789abcde");
	{
		auto out =
			fs.open_output("ten.txt", gorvane::memory_globals::default_allocator(), false, false).value();
		out->write("xyz", 3);
	}
	EXPECT_EQ(test_support::read_text(_folder / "ten.txt"), "xyz");
	{
		auto out =
			fs.open_output("ten.txt", gorvane::memory_globals::default_allocator(), true, false).value();
		out->write("0123456789", 10);
		// Appending sets where writing starts and does not tie it to the end. The file is
		// "xyz0123456789" at this point, and "AB" overwrites the x and the y, which leaves
		// "ABz0123456789".
		out->set_position(0);
		out->write("AB", 2);
	}
	EXPECT_EQ(test_support::read_text(_folder / "ten.txt"), "ABz0123456789");
}

TEST_F(OutputTest, MissingFolderRetriesForTwoSecondsThenFails)
{
	FileSystem fs(_folder.path().c_str());
	testing::internal::CaptureStderr();
	auto out = fs.open_output("missing/a.kvx", gorvane::memory_globals::default_allocator(), false, false);
	const std::string log = testing::internal::GetCapturedStderr();
	ASSERT_TRUE(out.is_error());
	const std::string expected = "Cannot open file for output `" + (_folder / "missing/a.kvx") +
		"`, make sure that you have write permission to it. GetLastError: '3'";
	EXPECT_EQ(out.error(), expected);
	EXPECT_NE(
		log.find("Failed to open file '" + (_folder / "missing/a.kvx") + "' due to error '" + expected + "'"),
		std::string::npos)
		<< log;
	// The time passes on the fake clock, which moves when the retry loop sleeps, so the test does
	// not really wait. The upper bound leaves room for the last sleep to run past the 2 seconds.
	EXPECT_GE(FakeClock::now(), 2.0);
	EXPECT_LT(FakeClock::now(), 2.2);
}

// An appending writer holds the file: a second one and a reader meet the sharing violation.
TEST_F(OutputTest, SharingViolationAfterRetries)
{
	test_support::write_text(_folder / "held.txt", "x");
	FileSystem fs(_folder.path().c_str());
	// Stays open to the end of the test and so holds the file against both later opens.
	auto first =
		fs.open_output("held.txt", gorvane::memory_globals::default_allocator(), true, false).value();
	testing::internal::CaptureStderr();
	auto second = fs.open_output("held.txt", gorvane::memory_globals::default_allocator(), true, false);
	auto reader = fs.open_input("held.txt", gorvane::memory_globals::default_allocator(), false);
	testing::internal::GetCapturedStderr();
	ASSERT_TRUE(second.is_error());
	EXPECT_NE(std::string(second.error()).find("GetLastError: '32'"), std::string::npos);
	ASSERT_TRUE(reader.is_error());
	EXPECT_EQ(reader.error(), "Cannot open file for input `" + (_folder / "held.txt") + "`");
	// The second writer and the reader each retry for 2 seconds, which adds up to at least 4.
	EXPECT_GE(FakeClock::now(), 4.0);
}

// A replacing writer holds the file it replaces, whether it was there or not: a second one meets
// the sharing violation, and the file ends with the first one's content alone.
TEST_F(OutputTest, TwoReplacingWritersMeetTheSharingViolation)
{
	test_support::write_text(_folder / "old.txt", "previous");
	FileSystem fs(_folder.path().c_str());
	// One target exists beforehand and the other does not.
	for (const char *name : {"old.txt", "new.txt"}) {
		SCOPED_TRACE(name);
		// The clock is set to 0 once per test, so the second round has to measure from its own
		// start.
		const double started = FakeClock::now();
		{
			auto first =
				fs.open_output(name, gorvane::memory_globals::default_allocator(), false, false).value();
			first->write("first", 5);
			testing::internal::CaptureStderr();
			auto second = fs.open_output(name, gorvane::memory_globals::default_allocator(), false, false);
			testing::internal::GetCapturedStderr();
			ASSERT_TRUE(second.is_error());
			EXPECT_EQ(second.error(),
				"Cannot open file for output `" + (_folder / name) +
					"`, make sure that you have write permission to it. GetLastError: '32'");
			EXPECT_GE(FakeClock::now() - started, 2.0);
		}
		// Read after the block, as the new content is in place once the first writer is released.
		EXPECT_EQ(test_support::read_text(_folder / name), "first");
	}
	// Neither the refused writer nor the holding of the file leaves an extra entry behind.
	EXPECT_EQ(test_support::folder_entries(_folder.path()), (std::vector<std::string>{"new.txt", "old.txt"}));
}

} // namespace
} // namespace gorvane_test
