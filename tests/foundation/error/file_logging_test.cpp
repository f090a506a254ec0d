/*
 * Checks the file log against real files in a scratch folder. A test creates the one global log,
 * writes through it or through logging::info, and reads the file back from disk to see what has
 * arrived. Text reaches the file on flush or close, and a close also makes the copy if one was
 * named. Only one log may exist at a time, so the fixture destroys it after each test.
 */
#include "foundation/error/file_logging.h"
#include "foundation/error/logging.h"
#include "foundation/memory/memory.h"

#include "test_support/files.h"
#include "test_support/scratch_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace gorvane;
using namespace test_support;

namespace {

// The memory globals run for the whole program (memory_environment.cpp).
class FileLog : public ::testing::Test
{
protected:
	// Some tests have already destroyed the log by now, so destroy() must also work when there is
	// none.
	void TearDown() override { file_logging::destroy(); }
	std::string contents(const std::string &path)
	{
		std::vector<char> bytes = read_file(path);
		return std::string(bytes.begin(), bytes.end());
	}
	ScratchFolder dir;
};

} // namespace

TEST_F(FileLog, create_makes_missing_folders_and_an_empty_file)
{
	std::string path = dir / "logs/deep/run.log";
	file_logging::create(path.c_str(), nullptr);
	EXPECT_TRUE(file_logging::exists());
	EXPECT_TRUE(file_exists(path));
	EXPECT_EQ(contents(path), "");
}

TEST_F(FileLog, lines_reach_the_disk_on_flush_and_close)
{
	std::string path = dir / "run.log";
	write_file(path, {'o', 'l', 'd'});
	FileLogging &log = file_logging::create(path.c_str(), "");
	EXPECT_EQ(contents(path), "") << "an existing log is truncated";
	log.printf("line %d\n", 1);
	EXPECT_EQ(contents(path), "");
	log.flush();
	EXPECT_EQ(contents(path), "line 1\n");
	log.printf("%s", "tail");
	file_logging::destroy();
	EXPECT_EQ(contents(path), "line 1\ntail");
	EXPECT_FALSE(file_logging::exists());
}

TEST_F(FileLog, logging_writes_time_stamped_lines_into_it)
{
	std::string path = dir / "run.log";
	file_logging::create(path.c_str(), nullptr);
	logging::info("test", "hello");
	file_logging::instance().flush();
	std::string text = contents(path);
	// The stamp `hh:mm:ss.mmm` takes 12 characters, so the length is compared with a sample line
	// and the text is checked from position 12 on.
	ASSERT_EQ(text.size(), std::string("hh:mm:ss.mmm [test] hello\n").size());
	EXPECT_EQ(text.substr(12), " [test] hello\n");
}

TEST_F(FileLog, reopen_with_null_names_copies_and_truncates_the_same_file)
{
	std::string path = dir / "run.log";
	std::string copy = dir / "copies/new/run-copy.log";
	FileLogging &log = file_logging::create(path.c_str(), copy.c_str());
	log.printf("first");
	// Null names keep the earlier ones. The old contents are copied before the file is truncated,
	// otherwise `first` would be lost.
	log.reopen(nullptr, nullptr);
	EXPECT_EQ(contents(copy), "first") << "the copy's folders are made";
	EXPECT_EQ(contents(path), "");
	log.printf("second");
	log.close();
	// The second copy replaces the first one; the contents are not appended.
	EXPECT_EQ(contents(copy), "second");
}

TEST_F(FileLog, an_empty_copy_name_makes_no_copy)
{
	std::string path = dir / "run.log";
	FileLogging &log = file_logging::create(path.c_str(), "");
	log.printf("x");
	log.close();
	// Counts the entries in the folder: run.log must be the only one.
	EXPECT_EQ(
		std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()),
		1);
}

TEST_F(FileLog, singleton_assertions)
{
	file_logging::destroy();
	EXPECT_EXIT(file_logging::instance(), ::testing::ExitedWithCode(1),
		"Singleton does not exist\\.\n\nAssertion failed `__instance`");
	file_logging::create((dir / "a.log").c_str(), nullptr);
	// The failing create runs in a child process, so a.log is still the parent's log and has to be
	// destroyed before the next checks.
	EXPECT_EXIT(file_logging::create((dir / "b.log").c_str(), nullptr), ::testing::ExitedWithCode(1),
		"Singleton already exists\\.\n\nAssertion failed `__instance == 0`");
	file_logging::destroy();
	EXPECT_EXIT(
		file_logging::create("", nullptr), ::testing::ExitedWithCode(1), "Logging filename is required");
	EXPECT_EXIT(file_logging::create("/proc/no/such/place.log", nullptr), ::testing::ExitedWithCode(1),
		"Cannot open file for output `/proc/no/such/place.log`");
}
