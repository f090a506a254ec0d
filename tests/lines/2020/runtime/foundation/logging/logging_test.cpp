/*
 * Drives the logger through its public calls and checks what arrives at each outlet: stdout,
 * stderr, decorators, the console forwarder and the debugger. Console text is captured per call
 * and matched against a regular expression, because the time stamp varies. Decorators and the
 * forwarder instead get a structured object, which the tests turn into JSON to compare. The hooks
 * are process-wide state, so a test that installs one takes it out again before the locals it
 * points to go away.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/json_writer.h"
#include "foundation/error/logging.h"
#include "support/memory_globals_fixture.h"

using gorvane::DynamicConfigValue;

namespace gorvane_test {
namespace {

typedef MemoryGlobals LoggingTest;

// Twelve characters and a space, as in "09:05:07.123 ". It is a regular expression, so the dot is
// escaped.
const char *const STAMP = "[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.[0-9]{3} ";

TEST_F(LoggingTest, LinesByLevel)
{
	const struct
	{
		uint32_t level;
		const char *system;
		const char *message;
		bool to_stderr;
		// What must follow the stamp, as a regular expression: literal brackets need escapes, and
		// regex_match demands that the whole output fits.
		std::string line;
	} cases[] = {
		{0, "FileSystem", "x", false, "\\[FileSystem\\] x\n"},
		{1, "S", "careful", false, "warning: \\[S\\] careful\n"},
		{2, "Memory", "gone", true, "error:   \\[Memory\\] gone\n"},
		{3, "C", "run", false, "command: \\[C\\] run\n"},
		{0, nullptr, nullptr, false, "\\[\\] \n"},
		{0, "S", "ends\n", false, "\\[S\\] ends\n\n"},
	};
	// The last two rows are the edge cases: null system and message print as empty text, and a
	// message that ends in a line feed still gets the logger's own, giving two.
	for (const auto &c : cases) {
		testing::internal::CaptureStdout();
		testing::internal::CaptureStderr();
		gorvane::logging::log(c.level, c.system, c.message);
		const std::string out = testing::internal::GetCapturedStdout();
		const std::string err = testing::internal::GetCapturedStderr();
		EXPECT_TRUE(std::regex_match(c.to_stderr ? err : out, std::regex(std::string(STAMP) + c.line)))
			<< (c.to_stderr ? err : out);
		EXPECT_EQ(c.to_stderr ? out : err, "");
	}
}

struct Seen
{
	std::vector<std::string> objects;
	std::vector<std::string> messages;
};

std::string json_of(const DynamicConfigValue &v)
{
	// The array's size goes to the string constructor, so the result does not depend on a
	// terminating zero.
	gorvane::Array<char> out(*v.allocator());
	gorvane::JsonWriter::write(v, out, true);
	return std::string(out.begin(), out.size());
}

void record(const gorvane::LogMessage &m, void *user)
{
	// The user pointer is the one registered together with the function, which lets one function
	// serve several recorders.
	Seen &seen = *static_cast<Seen *>(user);
	seen.objects.push_back(json_of(*m.outputs->object->_object));
	seen.messages.push_back(m.message ? m.message : "(null)");
	EXPECT_EQ(m.extra, nullptr);
	EXPECT_EQ(m.extra_count, 0u);
}

// A forwarder receives no user pointer, so its destination must be set here before it is
// installed.
Seen *g_forwarded = nullptr;
void forward(DynamicConfigValue &object, gorvane::Allocator &)
{
	g_forwarded->objects.push_back(json_of(object));
}

TEST_F(LoggingTest, ObjectGoesToDecoratorsAndConsole)
{
	Seen seen, forwarded;
	g_forwarded = &forwarded;
	ASSERT_TRUE(gorvane::logging::add_log_decorator(record, &seen));
	gorvane::logging::set_console_forwarder(forward);
	testing::internal::CaptureStderr();
	gorvane::logging::error(nullptr, "bad");
	// Skips the decorators but still reaches the forwarder, so seen ends with one entry and
	// forwarded with two.
	gorvane::logging::log_undecorated(0, "Quiet", nullptr);
	testing::internal::GetCapturedStderr();
	gorvane::logging::remove_log_decorator(record, &seen);
	gorvane::logging::set_console_forwarder(nullptr);
	testing::internal::CaptureStdout();
	// Both hooks are gone by now; if either removal failed, an "After" entry would show up in the
	// lists below.
	gorvane::logging::log(0, "After", "y");
	testing::internal::GetCapturedStdout();

	const std::string bad =
		"{ \"level\" : \"error\", \"message\" : \"bad\", \"system\" : \"\", \"type\" : \"message\"}";
	EXPECT_EQ(seen.objects, std::vector<std::string>{bad});
	EXPECT_EQ(seen.messages, std::vector<std::string>{"bad"});
	EXPECT_EQ(forwarded.objects,
		(std::vector<std::string>{bad,
			"{ \"level\" : \"info\", \"message\" : \"\", \"system\" : \"Quiet\", \"type\" : \"message\"}"}));
}

TEST_F(LoggingTest, DecoratorTableHoldsEight)
{
	Seen seen[9];
	for (int i = 0; i < 8; ++i)
		EXPECT_TRUE(gorvane::logging::add_log_decorator(record, &seen[i]));
	// The same function with another user pointer is an entry of its own, so eight pairs fill the
	// table and the ninth is refused.
	EXPECT_FALSE(gorvane::logging::add_log_decorator(record, &seen[8]));
	for (int i = 0; i < 8; ++i)
		gorvane::logging::remove_log_decorator(record, &seen[i]);
}

std::vector<std::string> *g_debugger_calls = nullptr;
bool attached() { return true; }
void debugger_write(const char *text) { g_debugger_calls->push_back(text); }

TEST_F(LoggingTest, LongLinesReachTheDebuggerInPieces)
{
	std::vector<std::string> calls;
	g_debugger_calls = &calls;
	const gorvane::DebuggerOutput saved = gorvane::debugger_output();
	gorvane::debugger_output() = {attached, debugger_write};
	const std::string message(9000 - 18, 'm');
	testing::internal::CaptureStdout();
	gorvane::logging::log(0, "S", message.c_str());
	gorvane::logging::log(0, "S", "short");
	const std::string out = testing::internal::GetCapturedStdout();
	gorvane::debugger_output() = saved;
	// The time stamp (13), "[S] " (4), the message and the line feed: 9000 characters in all.
	ASSERT_EQ(calls.size(), 3u);
	// 8191 + 809 = 9000: the long line is split without losing or repeating a character, while the
	// short line arrives in one call.
	EXPECT_EQ(calls[0].size(), 8191u);
	EXPECT_EQ(calls[1].size(), 809u);
	EXPECT_TRUE(calls[0] + calls[1] == out.substr(0, 9000));
	EXPECT_TRUE(std::regex_match(calls[2], std::regex(std::string(STAMP) + "\\[S\\] short\n")));
}

} // namespace
} // namespace gorvane_test
