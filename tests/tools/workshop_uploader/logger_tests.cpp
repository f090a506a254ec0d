/*
 * Checks how log messages are formatted into a shared ring of text and then written to the console
 * and the debugger output. The fixture fixes the time zone and the clock, sets the ring to
 * position 0 and collects debugger lines in a global string, so stamps and positions can be
 * compared exactly.
 */
#include "logger.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace workshop_uploader {
namespace {

std::string g_debug_lines;

void capture_debug(const char *line) { g_debug_lines += line; }

// 3 March 2025, 14:05:09 UTC.
std::time_t fixed_clock() { return 1741010709; }

// Lets the compiler check the arguments against the format. GCC takes an attribute in this place
// on a declaration, not on a definition.
const char *formatted(const char *format, ...) __attribute__((format(printf, 1, 2)));
const char *formatted(const char *format, ...)
{
	va_list arguments;
	va_start(arguments, format);
	const char *text = format_message(format, arguments);
	va_end(arguments);
	return text;
}

class Logger : public ::testing::Test
{
protected:
	void SetUp() override
	{
		::setenv("TZ", "UTC0", 1);
		::tzset();
		set_log_clock(fixed_clock);
		set_debug_output(capture_debug);
		set_ring_position(0);
		g_debug_lines.clear();
		set_echo(true);
	}
	void TearDown() override
	{
		// These settings belong to the process, not to the fixture, so they must not reach the
		// next test.
		set_echo(false);
		set_log_clock(nullptr);
		set_debug_output(nullptr);
	}
};

TEST_F(Logger, long_message_is_cut_to_the_room_left_and_the_position_wraps)
{
	set_ring_position(4000);
	std::string long_text(2000, 'a');
	const char *text = formatted("%s", long_text.c_str());
	// From 4000, 1119 characters and a terminator end at 5120. The position still moves by the
	// uncut length: 6000 % 4096 = 1904.
	EXPECT_EQ(std::strlen(text), 1119u);
	EXPECT_EQ(ring_position(), (4000u + 2000u) % 4096u);
	EXPECT_EQ(ring_position(), 1904u);
}

// The next message starts on the terminator of the last: a text lives until the next message.
TEST_F(Logger, messages_follow_each_other_in_the_ring)
{
	const char *first = formatted("one %d", 1);
	EXPECT_STREQ(first, "one 1");
	const char *second = formatted("two");
	EXPECT_STREQ(second, "two");
	// "one 1" has 5 characters, so "two" begins at 5 and the position ends at 8. The first pointer
	// now reads "one 1two".
	EXPECT_EQ(second, first + 5);
	EXPECT_EQ(ring_position(), 8u);
}

TEST_F(Logger, without_echo_nothing_is_written_but_the_ring_advances)
{
	set_echo(false);
	::testing::internal::CaptureStdout();
	log_plain("plain");
	log_info("info");
	log_error("error");
	EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
	EXPECT_EQ(g_debug_lines, "");
	// Only the message texts count, 14 characters in all, without stamps or line ends.
	EXPECT_EQ(ring_position(), 5u + 4u + 5u);
}

TEST_F(Logger, each_level_has_its_console_and_debugger_form)
{
	struct Case
	{
		// The error form has a space before [ERROR] for the debugger and none on the console.
		void (*log)(const char *, ...);
		const char *console;
		const char *debugger;
	} cases[] = {
		{log_plain, "hello\n", "hello\n"},
		{log_info, "03/03/25 14:05 [Info]: hello\n", "03/03/25 14:05 [Info]: hello\n"},
		{log_error, "14:05:09[ERROR]: hello\n", "14:05:09 [ERROR]: hello\n"},
	};
	for (const Case &c : cases) {
		g_debug_lines.clear();
		::testing::internal::CaptureStdout();
		c.log("%s", "hello");
		EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.console);
		EXPECT_EQ(g_debug_lines, c.debugger);
	}
}

TEST_F(Logger, debugger_line_is_cut_to_its_buffer)
{
	std::string long_text(600, 'b');
	::testing::internal::CaptureStdout();
	log_info("%s", long_text.c_str());
	std::string console = ::testing::internal::GetCapturedStdout();
	// The console line is whole: 23 + 600 + 1 = 624 characters. The debugger line stops one short
	// of its buffer, which leaves room for the terminator.
	EXPECT_EQ(console.size(), std::strlen("03/03/25 14:05 [Info]: ") + 600 + 1);
	EXPECT_EQ(g_debug_lines.size(), kDebugLineSize - 1);
}

} // namespace
} // namespace workshop_uploader
