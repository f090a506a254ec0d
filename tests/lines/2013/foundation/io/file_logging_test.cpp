/*
 * Checks the file log singleton: init opens a local file, lines from the logging functions arrive
 * there with a time stamp, and shutdown closes it and copies it to a second path if one was given.
 * Misuse of the singleton is checked through assertion text. A report also shuts the log down, so
 * a test has to call init again after each one raised while the log exists.
 */
#include "foundation/io/file_logging.h"
#include "foundation/utility/logging.h"

#include "test_support/files.h"
#include "test_support/scratch_folder.h"
#include "throwing_assertions.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

using namespace gorvane;
using foundation_2013_test::assertion_text;

namespace {

class FileLogging2013 : public foundation_2013_test::ThrowingAssertions
{
protected:
	void TearDown() override
	{
		// Also runs after a test that closed the log itself, so shutdown has to accept being
		// called twice.
		FileLogging::shutdown();
		ThrowingAssertions::TearDown();
	}
	test_support::ScratchFolder folder;
};

} // namespace

TEST_F(FileLogging2013, lines_are_stamped_and_the_closed_log_is_copied)
{
	const std::string local = folder.path() + "/logs/run.log";
	// The test creates neither logs nor copies/deep; init and shutdown have to make the folders
	// they need.
	const std::string copy = folder.path() + "/copies/deep/run.log";
	FileLogging::init(local.c_str(), copy.c_str());
	ASSERT_TRUE(FileLogging::exists());
	// The lines go to stdout as well and are captured to keep them out of the test's output.
	testing::internal::CaptureStdout();
	logging::info("Sys", "hello %d", 1);
	logging::warning("Other", "second");
	testing::internal::GetCapturedStdout();
	FileLogging::shutdown();
	EXPECT_FALSE(FileLogging::exists());
	const std::string text = test_support::read_text(local);
	EXPECT_TRUE(std::regex_match(text,
		std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} \\[Sys\\] hello 1\n"
				   "[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} \\[Other\\] second\n")))
		<< text;
	EXPECT_EQ(test_support::read_text(copy), text);
}

TEST_F(FileLogging2013, singleton_and_name_checks)
{
	EXPECT_NE(
		assertion_text([] { FileLogging::instance(); }).find("Singleton does not exist."), std::string::npos);
	const std::string local = folder.path() + "/a.log";
	FileLogging::init(local.c_str(), nullptr);
	EXPECT_NE(
		assertion_text([&] { FileLogging::init(local.c_str(), nullptr); }).find("Singleton already exists."),
		std::string::npos);
	// Every report ends by shutting the file log down.
	EXPECT_FALSE(FileLogging::exists());
	FileLogging::init(local.c_str(), nullptr);
	EXPECT_NE(assertion_text([] {
		FileLogging::instance().open("", nullptr);
	}).find("Logging filename is required"),
		std::string::npos);
	FileLogging::init(local.c_str(), nullptr);
	// Null names keep the current local file, and the copy name stays empty.
	FileLogging::instance().reopen(nullptr, nullptr);
	EXPECT_EQ(FileLogging::instance().local_filename(), local);
	EXPECT_STREQ(FileLogging::instance().copy_filename(), "");
	// Writes the text as given, with no stamp, system name or added line feed.
	FileLogging::instance().printf("%s", "direct\n");
	// The log is still open, so its text must be pushed to disk before the file is read.
	FileLogging::instance().flush();
	EXPECT_EQ(test_support::read_text(local), "direct\n");
}
