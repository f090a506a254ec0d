/*
 * Checks where log lines go and how they look. Errors are written to stderr and the other levels
 * to stdout, each as a system name in brackets followed by the message. A file log and a console
 * server, while registered through outputs, receive lines as well. The last test runs several
 * writers at once to show that a line is written as one unit.
 */
#include "foundation/error/outputs.h"
#include "foundation/utility/logging.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

using namespace gorvane;

TEST(Logging2013, error_lines_go_to_stderr_the_others_to_stdout)
{
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	logging::error("Crash", "In thread %s", "main");
	logging::info("Sys", "%d items", 3);
	logging::warning_text("Sys", "careful");
	logging::command("run %s", "x");
	logging::error_text("E", "plain");
	const std::string out = testing::internal::GetCapturedStdout();
	const std::string err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(err, "[Crash] In thread main\n[E] plain\n");
	// A command has no system name, which leaves the brackets empty.
	EXPECT_EQ(out, "[Sys] 3 items\n[Sys] careful\n[] run x\n");
}

TEST(Logging2013, formatted_messages_are_cut_to_32767_characters)
{
	const std::string long_text(40000, 'a');
	testing::internal::CaptureStdout();
	logging::info("S", "%s", long_text.c_str());
	const std::string out = testing::internal::GetCapturedStdout();
	// The limit covers the formatted message alone; the prefix and the line feed come on top of
	// it.
	EXPECT_EQ(out, "[S] " + std::string(32767, 'a') + "\n");
}

namespace {

std::vector<std::string> file_lines;
std::vector<std::string> tool_messages;
// Registered by address, so these objects sit at namespace scope, and their lambdas collect into
// globals because they capture nothing.
const outputs::FileLogOutput file_log{[](const char *line) { file_lines.push_back(line); }, [] {}, [] {}};
const outputs::ConsoleServerOutput console{[] { return true; }, [](float) {}, [] {},
	[](const char *level, const char *system, const char *message) {
		tool_messages.push_back(std::string(level) + "|" + system + "|" + message);
	}};

} // namespace

TEST(Logging2013, the_file_log_and_the_tools_get_every_line_while_they_exist)
{
	file_lines.clear();
	tool_messages.clear();
	outputs::set_file_log(&file_log);
	outputs::set_console_server(&console);
	testing::internal::CaptureStdout();
	logging::info("Sys", "hello");
	// Reaches the file log but not the tools, as the single entry in tool_messages shows.
	logging::write_file_linef("Only", "file %d", 1);
	testing::internal::GetCapturedStdout();
	// Unregistering here keeps the line "after" and those of later tests out of both lists.
	outputs::set_file_log(nullptr);
	outputs::set_console_server(nullptr);
	testing::internal::CaptureStdout();
	logging::info("Sys", "after");
	testing::internal::GetCapturedStdout();
	ASSERT_EQ(file_lines.size(), 2u);
	const std::regex stamped("[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} \\[Sys\\] hello\n");
	EXPECT_TRUE(std::regex_match(file_lines[0], stamped)) << file_lines[0];
	// The time stamp, as in 12:34:56.789, is 12 characters long.
	EXPECT_EQ(file_lines[1].substr(12), " [Only] file 1\n");
	EXPECT_EQ(tool_messages, std::vector<std::string>{"info|Sys|hello"});
}

TEST(Logging2013, lines_of_several_threads_never_interleave)
{
	testing::internal::CaptureStdout();
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; ++t) {
		// The loop counter is captured by value since it changes while the thread runs.
		threads.emplace_back([t] {
			const std::string text(200, char('a' + t));
			for (int i = 0; i < 50; ++i)
				logging::info_text("T", text.c_str());
		});
	}
	for (std::thread &t : threads)
		t.join();
	const std::string out = testing::internal::GetCapturedStdout();
	const std::regex line("\\[T\\] (a{200}|b{200}|c{200}|d{200})\n");
	size_t lines = 0;
	for (std::sregex_iterator i(out.begin(), out.end(), line), end; i != end; ++i)
		++lines;
	EXPECT_EQ(lines, 200u);
	// Four threads write 50 lines each, and a line has 4 characters of prefix, 200 of text and a
	// line feed, 41000 in all. The size rules out stray bytes between the matches.
	EXPECT_EQ(out.size(), 200u * (4 + 200 + 1));
}
