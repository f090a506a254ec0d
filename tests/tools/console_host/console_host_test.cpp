#include "test_support/child_process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

namespace {

using gorvane_test::ChildProcess;
using gorvane_test::console_client_command;

void idle() { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }

double seconds_since(std::chrono::steady_clock::time_point start)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// How long a program may take before it counts as hung: only a guard, far beyond the pauses of a
// loaded machine and within the test runner's own limit. Where a time is what the program does, a
// test bounds it loosely enough for a loaded machine's pauses and tightly enough that a time ten
// times too long fails.
constexpr double HUNG_AFTER_SECONDS = 200;

// Starts console_host and reads the port from its first line.
struct Host
{
	explicit Host(std::vector<std::string> args) : process(with_program(std::move(args)))
	{
		process.pump_until([](const std::string &) { return true; }, idle, HUNG_AFTER_SECONDS);
		std::smatch m;
		if (!process.lines().empty() &&
			std::regex_match(process.lines()[0], m, std::regex("listening on 127\\.0\\.0\\.1:([0-9]+)")))
			port = unsigned(std::stoul(m[1]));
	}
	static std::vector<std::string> with_program(std::vector<std::string> args)
	{
		args.insert(args.begin(), GV_CONSOLE_HOST);
		return args;
	}
	ChildProcess process;
	unsigned port = 0;
};

TEST(ConsoleHost, echoes_to_the_sender_logs_ticks_and_ends_on_reboot)
{
	Host host({"--port", "0", "--bind", "127.0.0.1"});
	ASSERT_NE(0u, host.port) << host.process.output();
	ChildProcess client(console_client_command(host.port,
		{"until", "system", "console_host", "send-text", "{type = \"echo\" text = \"hi\"}", "until", "type",
			"echo", "send-binary", "{type = \"echo\"}", "0001ff", "until", "type", "echo", "send-text",
			"{command = \"reboot\"}", "sleep", "0.3"}));
	// The client sends the reboot command as soon as it has printed the second echo.
	ASSERT_TRUE(
		client.pump_until([](const std::string &l) { return l == "binary {\"type\":\"echo\"} 0001ff"; }, idle,
			HUNG_AFTER_SECONDS))
		<< client.output();
	const auto rebooted = std::chrono::steady_clock::now();
	// Without --seconds the host ends only when told to, and then within an update: a wait of 50 ms,
	// a tenth of the bound.
	EXPECT_EQ(0, host.process.finish(idle, HUNG_AFTER_SECONDS)) << host.process.output();
	EXPECT_LT(seconds_since(rebooted), 0.5) << "the host ended soon after the reboot command";
	ASSERT_EQ(0, client.finish(idle, HUNG_AFTER_SECONDS)) << client.output();
	EXPECT_TRUE(client.has_line("text {\"text\":\"hi\",\"type\":\"echo\"}")) << client.output();
	EXPECT_TRUE(client.has_line("binary {\"type\":\"echo\"} 0001ff")) << client.output();
	bool ticked = false;
	for (const std::string &l : client.lines())
		ticked |= l.find("\"message\":\"tick ") != std::string::npos &&
			l.find("\"system\":\"console_host\"") != std::string::npos;
	EXPECT_TRUE(ticked) << client.output();
	EXPECT_TRUE(host.process.has_line("[console_host] reboot command received, exiting"))
		<< host.process.output();
}

TEST(ConsoleHost, a_peers_control_bytes_reach_the_hosts_terminal_escaped)
{
	Host host({"--port", "0"});
	ASSERT_NE(0u, host.port) << host.process.output();
	// Terminal escapes that would retitle the window and clear the screen, in a message that does
	// not parse: its warning quotes them.
	ChildProcess client(console_client_command(host.port,
		{"send-text",
			"{x = \"\x1b]0;owned\x07\x1b[2J\xc2\x9b"
			"31m",
			"until", "system", "ConsoleServer", "send-text", "{command = \"reboot\"}", "sleep", "0.3"}));
	ASSERT_EQ(0, client.finish(idle, HUNG_AFTER_SECONDS)) << client.output();
	EXPECT_EQ(0, host.process.finish(idle, HUNG_AFTER_SECONDS)) << host.process.output();
	const std::string printed = host.process.output();
	EXPECT_NE(std::string::npos, printed.find("\\x1b]0;owned\\x07\\x1b[2J\\u009b31m")) << printed;
	for (const char raw : {'\x1b', '\x07'})
		EXPECT_EQ(std::string::npos, printed.find(raw)) << int(raw);
	EXPECT_EQ(std::string::npos, printed.find("\xc2\x9b"));
}

TEST(ConsoleHost, ends_after_its_seconds)
{
	const auto started = std::chrono::steady_clock::now();
	Host host({"--seconds", "1.5"});
	ASSERT_NE(0u, host.port) << host.process.output();
	EXPECT_EQ(0, host.process.finish(idle, HUNG_AFTER_SECONDS)) << host.process.output();
	// The whole program: its seconds, and a start and an exit of some milliseconds.
	const double took = seconds_since(started);
	EXPECT_GE(took, 1.5);
	EXPECT_LT(took, 1.5 + 2.0);
	EXPECT_TRUE(host.process.has_line("[console_host] tick 1, 0 clients")) << host.process.output();
	EXPECT_TRUE(host.process.has_line("[console_host] time is up, exiting")) << host.process.output();
}

// A connection to 127.0.0.1:port, or -1.
int connect_to(unsigned port)
{
	const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_in a = {};
	a.sin_family = AF_INET;
	a.sin_port = htons(uint16_t(port));
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
		return fd;
	if (fd >= 0)
		::close(fd);
	return -1;
}

TEST(ConsoleHost, past_its_connection_ceiling_a_newcomer_takes_the_place_of_the_silent_one)
{
	// No --seconds: a host that ended by its time would end the first connection too.
	Host host({"--max-connections", "1"});
	ASSERT_NE(0u, host.port) << host.process.output();
	// The first connection holds the only place and says nothing; the newcomer takes its place.
	const int first = connect_to(host.port);
	const int second = connect_to(host.port);
	ASSERT_GE(first, 0);
	ASSERT_GE(second, 0);
	pollfd p = {first, POLLIN, 0};
	ASSERT_EQ(1, ::poll(&p, 1, int(HUNG_AFTER_SECONDS * 1000))) << "the silent connection ends";
	char byte;
	EXPECT_LE(::recv(first, &byte, 1, 0), 0);
	p = {second, POLLIN, 0};
	EXPECT_EQ(0, ::poll(&p, 1, 0)) << "the newcomer stays";
	::close(first);
	::close(second);
}

TEST(ConsoleHost, answers_help_and_refuses_bad_arguments)
{
	const struct
	{
		std::vector<std::string> args;
		int status;
		const char *first_line;
	} cases[] = {
		{{"--help"}, 0, "usage: console_host [--port N] [--bind ADDR] [--seconds S] [--max-connections N]"},
		{{"--port", "70000"}, 2, ""},
		{{"--port", "x"}, 2, ""},
		{{"--bind", "1.2.3"}, 2, ""},
		{{"--bind", "256.0.0.1"}, 2, ""},
		{{"--seconds", "-1"}, 2, ""},
		{{"--seconds"}, 2, ""},
		{{"--max-connections", "0"}, 2, ""},
		{{"--max-connections", "12x"}, 2, ""},
		{{"--what"}, 2, ""},
	};
	for (const auto &c : cases) {
		ChildProcess p(Host::with_program(c.args), false);
		EXPECT_EQ(c.status, p.finish(idle, HUNG_AFTER_SECONDS)) << c.args[0];
		EXPECT_EQ(c.first_line, p.lines().empty() ? std::string() : p.lines()[0]) << c.args[0];
	}
}

} // namespace
