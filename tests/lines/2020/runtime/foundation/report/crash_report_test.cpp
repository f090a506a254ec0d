/*
 * Tests how a crash report reaches its outputs. The first test calls the report function directly
 * and compares the stderr line, the JSON object given to crash decorators and the text given to
 * log decorators. The second raises a real assertion in a child process with a console client
 * connected, and the exit hook prints what that client received so that the parent can match it on
 * stderr.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "foundation/config/json_writer.h"
#include "foundation/error/assert.h"
#include "foundation/error/crash_hooks.h"
#include "foundation/error/error_report.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/network/console_frame.h"
#include "foundation/network/console_server.h"
#include "support/memory_globals_fixture.h"

namespace gorvane_test {
namespace {

typedef MemoryGlobals CrashReportTest;

// Filled through the decorators' user pointer: crash_decorator adds to objects and kinds,
// log_decorator to texts.
struct Seen
{
	std::vector<std::string> objects;
	std::vector<std::string> texts;
	std::vector<unsigned> kinds;
};

std::string json_of(const gorvane::DynamicConfigValue &v)
{
	gorvane::Array<char> out(gorvane::memory_globals::default_allocator());
	gorvane::JsonWriter::write(v, out, true);
	return std::string(out.begin(), out.size());
}

void crash_decorator(const gorvane::CrashMessage &m, void *user)
{
	Seen &seen = *static_cast<Seen *>(user);
	// The object is turned into text during the callback, so the test keeps no pointer into the
	// message.
	seen.objects.push_back(json_of(*m.outputs->object->_object));
	seen.kinds.push_back(m.kind);
}

void log_decorator(const gorvane::LogMessage &m, void *user)
{
	// A std::string can't be built from null, and the marker lets the test see that null was
	// passed on.
	static_cast<Seen *>(user)->texts.push_back(m.message ? m.message : "(null)");
}

TEST_F(CrashReportTest, LineObjectAndDecorators)
{
	Seen crash, log;
	ASSERT_TRUE(gorvane::error_report::add_crash_decorator(crash_decorator, &crash));
	ASSERT_TRUE(gorvane::logging::add_log_decorator(log_decorator, &log));
	// Kind 0 gets the Lua Error tag, while 1 and 2 both get Crash. The last case has neither
	// message nor text, so both defaults appear: "Unknown error" for the error and "Empty message"
	// for the message.
	const struct
	{
		unsigned kind;
		const char *message;
		const char *text;
		std::string line;
		std::string object;
	} cases[] = {
		{0, "bad", "trace", "<<Lua Error>>trace<</Lua Error>>\n",
			"{ \"error\" : \"bad\", \"level\" : \"error\", \"message\" : \"trace\", \"message_type\" : "
			"\"lua_error\", "
			"\"system\" : \"Lua Error\", \"type\" : \"message\"}"},
		{1, "Assertion failed", "Assertion failed\n\nAt x\n",
			"<<Crash>>Assertion failed\n\nAt x\n<</Crash>>\n",
			"{ \"error\" : \"Assertion failed\", \"level\" : \"error\", \"message\" : \"Assertion "
			"failed\\n\\nAt x\\n\", "
			"\"message_type\" : \"crash\", \"system\" : \"Crash\", \"type\" : \"message\"}"},
		{2, nullptr, nullptr, "<<Crash>>Empty message<</Crash>>\n",
			"{ \"error\" : \"Unknown error\", \"level\" : \"error\", \"message\" : \"Empty message\", "
			"\"message_type\" : "
			"\"crash\", \"system\" : \"Crash\", \"type\" : \"message\"}"},
	};
	for (const auto &c : cases) {
		testing::internal::CaptureStderr();
		gorvane::error_report::call_crash_decorator_callbacks(c.kind, c.message, c.text, nullptr, 0);
		const std::string err = testing::internal::GetCapturedStderr();
		EXPECT_TRUE(std::regex_match(err, std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} [^]*"))) << err;
		// The time stamp takes 12 characters, as in 12:34:56.789, and a space follows, so the
		// tagged line starts at index 13.
		EXPECT_EQ(err.substr(13), c.line);
	}
	// The registrations point at the local Seen objects, so they are removed before the assertions
	// below, which may leave the function early.
	gorvane::error_report::remove_crash_decorator(crash_decorator, &crash);
	gorvane::logging::remove_log_decorator(log_decorator, &log);
	ASSERT_EQ(crash.objects.size(), 3u);
	for (size_t i = 0; i < 3; ++i)
		EXPECT_EQ(crash.objects[i], cases[i].object);
	EXPECT_EQ(crash.kinds, (std::vector<unsigned>{0, 1, 2}));
	// The log decorators see the text as received, never the replacement.
	EXPECT_EQ(log.texts, (std::vector<std::string>{"trace", "Assertion failed\n\nAt x\n", "(null)"}));
}

// Global because the exit hook receives nothing but the code.
int g_client = -1;

// The exit hook of the crashing child: shows what the console client received and the code.
void show_client_and_code(uint32_t code)
{
	std::string got;
	char buffer[4096];
	ssize_t n;
	// Takes what has already arrived without blocking, since waiting for more could hang the dying
	// process. Everything is gathered before decoding, as one read may hold several frames or end
	// inside one.
	while ((n = ::recv(g_client, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0)
		got.append(buffer, size_t(n));
	gorvane::console_frame::View v;
	size_t at = 0;
	// Steps from frame to frame by frame_size and stops at the first position that doesn't decode
	// as a whole frame, including the end of the data.
	while (gorvane::console_frame::decode(got.data() + at, got.size() - at, gorvane::console_frame::MAX_FRAME,
			   v) == gorvane::console_frame::FRAME) {
		std::fprintf(stderr, "client: %s\n", std::string(v.text, v.text_size).c_str());
		at += size_t(v.frame_size);
	}
	std::fprintf(stderr, "code: %#x\n", code);
	std::fflush(stderr);
}

void crash_with_a_console_client()
{
	gorvane::error::set_error_mode(gorvane::error::EXIT_WITHOUT_BOX);
	gorvane::ConsoleServerSettings settings;
	static gorvane::ConsoleServer server(gorvane::memory_globals::default_allocator(), settings);
	server.install();
	g_client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_in addr = {};
	addr.sin_family = AF_INET;
	// The port is asked from the server after install, so the test depends on no fixed number.
	addr.sin_port = htons(uint16_t(server.port()));
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (::connect(g_client, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0)
		std::abort();
	// Set once g_client is connected, because the hook reads from that socket.
	gorvane::crash_hooks().exit = show_client_and_code;
	GV_ASSERT_TEXT(1 + 1 == 3, "crash_with_a_console_client", "1 + 1 == 3", "Arithmetic %s", "failed");
}

TEST(CrashReportDeathTest, ReachesTheConsoleClientStderrAndTheExitHook)
{
	// In this style the child runs the test binary anew instead of continuing from a fork, which
	// matters when threads may exist.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// Without the fixture, the child has to start the memory globals itself. The pattern also
	// fixes the order: crash line, client frame, then code, with other output allowed after the
	// crash line. The hook sees the full code 0xfa718003, while the exit status is 3, its low
	// byte.
	EXPECT_EXIT(
		{
			gorvane::memory_globals::init();
			crash_with_a_console_client();
		},
		testing::ExitedWithCode(3),
		"[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} <<Crash>>Arithmetic failed\n\nAssertion failed `1 \\+ 1 == 3` "
		"at "
		"`[^`]*crash_report_test.cpp:[0-9]+` in function `crash_with_a_console_client`\n<</Crash>>\n"
		"(.|\n)*client: \\{ \"error\" : \"Arithmetic failed\", \"level\" : \"error\", \"message\" : "
		"\"Arithmetic "
		"failed\\\\n\\\\nAssertion failed `1 \\+ 1 == 3` at `[^`]*` in function "
		"`crash_with_a_console_client`\\\\n\", "
		"\"message_type\" : \"crash\", \"system\" : \"Crash\", \"type\" : \"message\"\\}\ncode: "
		"0xfa718003\n");
}

} // namespace
} // namespace gorvane_test
