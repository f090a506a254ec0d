// The console server against real peers: the Python client (python3-websockets) over loopback.

#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/parse_simplified_json.h"
#include "foundation/error/assert.h"
#include "foundation/error/logging.h"
#include "foundation/memory/allocator_registry.h"
#include "foundation/memory/page_allocator.h"
#include "foundation/memory/system_allocator.h"
#include "foundation/network/console_message.h"
#include "foundation/network/console_server.h"
#include "foundation/network/network.h"
#include "foundation/network/socket_address.h"
#include "foundation/network/web_server.h"

#include "peer_order/message_order.h"

#include "console_fixture.h"
#include "test_support/cheap_senders.h"
#include "test_support/child_process.h"
#include "test_support/lists_among_cheap.h"
#include "test_support/loopback_tool.h"
#include "test_support/order_of_appearance.h"
#include "test_support/updates_until.h"
#include "web_server_harness.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace gorvane {
namespace {

using gorvane_test::ChildProcess;
using gorvane_test::console_client_command;

// Pumps in a row that brought no event before a wait gives up: some seconds of peers that send
// nothing and a server that reads nothing (a pump waits 5 ms for its sockets).
constexpr uint32_t IDLE_PUMPS = 4000;

double seconds_since(std::chrono::steady_clock::time_point start)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Elements of the array "v", or the length of the text "v".
size_t units_of(const DynamicConfigValue &message)
{
	const DynamicConfigValue *v = message.find("v");
	if (!v)
		return 0;
	return v->is_string() ? std::strlen(v->to_string_unsafe()) : v->size();
}

// What a receiver saw.
struct Received
{
	uint32_t client;
	uint32_t current_client;
	std::string type;
	std::string data;
};

struct ConsoleServerTest : gorvane_test::ConsoleFixture
{
	void pump_until_clients(uint32_t count)
	{
		for (int i = 0; i < 2000 && server->client_count() != count; ++i)
			pump();
		ASSERT_EQ(count, server->client_count());
	}
	std::vector<std::string> client(const std::vector<std::string> &steps)
	{
		return console_client_command(port, steps);
	}

	// Records each message and sends it back to its sender ("echo").
	static void echo(
		void *user_data, uint32_t client, DynamicConfigValue &message, const char *data, uint32_t length)
	{
		ConsoleServerTest &t = *static_cast<ConsoleServerTest *>(user_data);
		const DynamicConfigValue *type = message.find("type");
		t.received.push_back({client, t.server->current_client(), type ? type->to_string_unsafe() : "",
			std::string(data ? data : "", length)});
		t.server->send_message(message, data, length, false, int(client));
	}
	static void record(
		void *user_data, uint32_t client, DynamicConfigValue &message, const char *data, uint32_t length)
	{
		ConsoleServerTest &t = *static_cast<ConsoleServerTest *>(user_data);
		const DynamicConfigValue *type = message.is_object() ? message.find("type") : nullptr;
		t.received.push_back(
			{client, t.server->current_client(), type && type->is_string() ? type->to_string_unsafe() : "",
				std::string(data ? data : "", length)});
	}

	// Records the size of the member "v" of every message, or of its binary part.
	static void record_units(
		void *user_data, uint32_t, DynamicConfigValue &message, const char *, uint32_t length)
	{
		static_cast<ConsoleServerTest *>(user_data)->units.push_back(length ? length : units_of(message));
	}
	// In pieces, pumping between them, so that the sender never waits on a full socket.
	void send_in_pieces(web_test::RawClient &peer, const std::string &bytes)
	{
		const size_t piece = 256u << 10;
		for (size_t at = 0; at < bytes.size(); at += piece) {
			send_pumping(peer, bytes.substr(at, piece));
			pump();
			peer.poll();
		}
	}

	// Sends `bytes` on `peer` as the host reads them; fails where the host took none of it for
	// IDLE_PUMPS updates.
	void send_pumping(web_test::RawClient &peer, const std::string &bytes)
	{
		EXPECT_TRUE(peer.send_updating(
			bytes, [this] { pump(); }, IDLE_PUMPS))
			<< "the host stopped taking what the peer sends";
	}

	// Two raw clients that "echo" answers, the first (client 1) to attack, the second (client 2) a
	// tool.
	std::vector<std::unique_ptr<web_test::RawClient>> attacker_and_tool();
	// The tool sends an "echo" with the marker; the updates until it is answered (400 when it is not).
	int updates_to_echo(web_test::RawClient &tool, const std::string &marker)
	{
		const size_t echoes = received.size();
		tool.send(web_test::client_frame(websocket::TEXT, "{type = \"echo\" marker = \"" + marker + "\"}"));
		int updates = 0;
		while (updates < 400 && received.size() == echoes) {
			pump();
			tool.poll();
			++updates;
		}
		return updates;
	}

	std::vector<Received> received;
	std::vector<size_t> units;
};

TEST_F(ConsoleServerTest, a_client_receives_every_log_line_as_json)
{
	ChildProcess c(client({"until", "message", "line 49"}));
	ASSERT_TRUE(c.pump_until([](const std::string &l) { return l == "open"; }, pumper(), 20)) << c.output();
	pump_until_clients(1);
	for (int i = 0; i < 50; ++i)
		logging::info("console_test", ("line " + std::to_string(i)).c_str());
	ASSERT_EQ(0, c.finish(pumper(), 20)) << c.output();
	std::vector<std::string> texts;
	for (const std::string &l : c.lines()) {
		if (l.rfind("text ", 0) == 0)
			texts.push_back(l);
	}
	ASSERT_EQ(50u, texts.size()) << c.output();
	for (int i = 0; i < 50; ++i) {
		EXPECT_EQ("text {\"decorated_message\":\"line " + std::to_string(i) +
				"\\n\",\"level\":\"info\",\"message\":\"line " + std::to_string(i) +
				"\",\"system\":\"console_test\",\"type\":\"message\"}",
			texts[size_t(i)]);
	}
}

TEST_F(ConsoleServerTest, messages_reach_the_receiver_of_their_type_with_the_sender_id)
{
	server->hook_receiver("echo", this, echo);
	ChildProcess a(client({"send-text", "{type = \"echo\" from = \"a\"}", "recv", "1"}));
	ChildProcess b(client({"send-text", "type = \"echo\"\nfrom = \"b\"", "recv", "1"}));
	ASSERT_EQ(0, a.finish(pumper(), 20)) << a.output();
	ASSERT_EQ(0, b.finish(pumper(), 20)) << b.output();
	EXPECT_TRUE(a.has_line("text {\"from\":\"a\",\"type\":\"echo\"}")) << a.output();
	EXPECT_TRUE(b.has_line("text {\"from\":\"b\",\"type\":\"echo\"}")) << b.output();
	ASSERT_EQ(2u, received.size());
	EXPECT_NE(received[0].client, received[1].client);
	for (const Received &r : received) {
		EXPECT_GE(r.client, 1u);
		EXPECT_EQ(r.client, r.current_client);
	}
	EXPECT_EQ(0xFFFFFFFFu, server->current_client());
}

TEST_F(ConsoleServerTest, dispatch_by_type_falls_back_to_the_empty_type)
{
	const struct
	{
		bool hook_x, hook_any;
		const char *message;
		const char *expected; // receiver called: "x", "any" or ""
	} cases[] = {
		{true, true, "{type = \"x\"}", "x"},
		{true, true, "{type = \"y\"}", "any"},
		{true, true, "[1, 2]", "any"},
		{false, true, "{type = \"x\"}", "any"},
		{true, false, "{type = \"y\"}", ""},
		{false, false, "{type = \"x\"}", ""},
	};
	struct Calls
	{
		std::string who;
		uint32_t client;
	} calls;
	auto on_x = [](void *u, uint32_t client, DynamicConfigValue &, const char *, uint32_t) {
		*static_cast<Calls *>(u) = {"x", client};
	};
	auto on_any = [](void *u, uint32_t client, DynamicConfigValue &, const char *, uint32_t) {
		*static_cast<Calls *>(u) = {"any", client};
	};
	for (const auto &c : cases) {
		calls = {"", 0};
		if (c.hook_x)
			server->hook_receiver("x", &calls, on_x);
		if (c.hook_any)
			server->hook_receiver("", &calls, on_any);
		SystemAllocator a;
		DynamicConfigValue m(a);
		ASSERT_EQ(nullptr,
			parse_simplified_json(Buffer(const_cast<char *>(c.message), uint32_t(strlen(c.message))), m));
		server->inject_message(42, m);
		EXPECT_EQ(c.expected, calls.who) << c.message;
		if (calls.who != "") {
			EXPECT_EQ(42u, calls.client);
		}
		server->unhook_receiver("x");
		server->unhook_receiver("");
	}
}

TEST_F(ConsoleServerTest, binary_messages_carry_their_data_and_their_sender_both_ways)
{
	server->hook_receiver("file", this, echo);
	ChildProcess c(client({"send-binary", "{type = \"file\" name = \"a.bin\"}", "00ff10", "recv", "1"}));
	ASSERT_EQ(0, c.finish(pumper(), 20)) << c.output();
	EXPECT_TRUE(c.has_line("binary {\"name\":\"a.bin\",\"type\":\"file\"} 00ff10")) << c.output();
	ASSERT_EQ(1u, received.size());
	EXPECT_EQ(std::string("\0\xff\x10", 3), received[0].data);
	// The sender's own id, so that a reply reaches it.
	EXPECT_GE(received[0].client, 1u);
	EXPECT_EQ(received[0].client, received[0].current_client);
}

TEST_F(ConsoleServerTest, files_go_out_as_binary_file_data)
{
	ChildProcess c(client({"recv", "1"}));
	ASSERT_TRUE(c.pump_until([](const std::string &l) { return l == "open"; }, pumper(), 20)) << c.output();
	pump_until_clients(1);
	const char bytes[] = {'a', '\0', 'b'};
	server->send_with_binary_data("dir/a.txt", bytes, 3, -1);
	ASSERT_EQ(0, c.finish(pumper(), 20)) << c.output();
	EXPECT_TRUE(c.has_line(
		"binary {\"file_name\":\"dir/a.txt\",\"platform\":\"linux\",\"type\":\"binary_file_data\"} 610062"))
		<< c.output();
}

TEST_F(ConsoleServerTest, send_raw_sends_exactly_the_given_text_length)
{
	ChildProcess c(client({"recv", "2"}));
	ASSERT_TRUE(c.pump_until([](const std::string &l) { return l == "open"; }, pumper(), 20)) << c.output();
	pump_until_clients(1);
	// The text goes on past its length; only the first 9 bytes are the message.
	const char text[] = "{\"n\": 1}  {\"n\": 2}";
	server->send_raw(text, 8, nullptr, 0, true, -1);
	server->send_raw(text + 10, 8, "xy", 2, true, -1);
	ASSERT_EQ(0, c.finish(pumper(), 20)) << c.output();
	EXPECT_TRUE(c.has_line("text {\"n\":1}")) << c.output();
	EXPECT_TRUE(c.has_line("binary {\"n\":2} 7879")) << c.output();
}

TEST_F(ConsoleServerTest, a_message_that_does_not_parse_is_dropped_with_a_warning_and_the_client_stays)
{
	server->hook_receiver("echo", this, echo);
	ChildProcess c(client({"send-text", "{type = ", "send-raw-binary", "7b747970653d2278227d", "send-text",
		"{type = \"echo\"}", "until", "type", "echo"}));
	ASSERT_EQ(0, c.finish(pumper(), 20)) << c.output();
	int warnings = 0;
	for (const std::string &l : c.lines()) {
		if (l.find("\"level\":\"warning\"") != std::string::npos &&
			l.find("\"message\":\"Error parsing console message: ") != std::string::npos &&
			l.find("\"system\":\"ConsoleServer\"") != std::string::npos)
			++warnings;
	}
	EXPECT_EQ(2, warnings) << c.output();
	ASSERT_EQ(1u, received.size());
	EXPECT_EQ("echo", received[0].type);
}

TEST_F(ConsoleServerTest, dispatch_stops_at_a_reboot_command_and_shutdown_frees_what_stays_queued)
{
	server->hook_receiver("", this, record);
	ChildProcess c(client({"send-text", "{type = \"first\"}", "send-text", "{command = \"reboot\"}",
		"send-binary", "{type = \"last\"}", "0102", "sleep", "0.2", "close"}));
	bool rebooting = false;
	auto pump_to_reboot = [&] {
		server->wait(0.005f);
		rebooting = !server->update_and_dispatch_until_reboot();
	};
	ASSERT_EQ(0, c.finish(pump_to_reboot, 20)) << c.output();
	for (int i = 0; i < 200 && !rebooting; ++i)
		pump_to_reboot();
	ASSERT_TRUE(rebooting);
	ASSERT_EQ(1u, received.size());
	EXPECT_EQ("first", received[0].type);
	// Still queued: the reboot command and the binary message, whose data the shutdown must free
	// (the server's trace allocator ends the process on a leak).
	EXPECT_FALSE(server->update_and_dispatch_until_reboot());
	EXPECT_EQ(1u, received.size());
}

TEST_F(ConsoleServerTest, the_queue_is_dispatched_in_order_when_no_reboot_waits)
{
	server->hook_receiver("", this, record);
	ChildProcess c(client({"send-text", "{type = \"a\"}", "send-text", "{type = \"b\"}", "send-binary",
		"{type = \"c\"}", "0a0b", "sleep", "0.2", "close"}));
	ASSERT_EQ(0, c.finish(pumper(), 20)) << c.output();
	for (int i = 0; i < 100 && received.size() < 3; ++i)
		pump();
	ASSERT_EQ(3u, received.size());
	EXPECT_EQ("a", received[0].type);
	EXPECT_EQ("b", received[1].type);
	EXPECT_EQ("c", received[2].type);
	EXPECT_EQ("\x0a\x0b", received[2].data);
	EXPECT_TRUE(server->update_and_dispatch_until_reboot());
}

TEST_F(ConsoleServerTest, flush_takes_its_time_and_wait_for_connection_zero_returns_at_once)
{
	auto start = std::chrono::steady_clock::now();
	server->flush(0.3f);
	const double flushed = seconds_since(start);
	EXPECT_GE(flushed, 0.3);
	EXPECT_LT(flushed, 1.0);

	// The bounds leave room for a loaded machine: a test may be preempted for tenths of a second.
	testing::internal::CaptureStdout();
	start = std::chrono::steady_clock::now();
	server->wait_for_connection(0);
	EXPECT_LT(seconds_since(start), 0.5);
	EXPECT_EQ("", testing::internal::GetCapturedStdout());

	// Timed by the test too, so that a wrong clock of the server's fails.
	testing::internal::CaptureStdout();
	start = std::chrono::steady_clock::now();
	server->wait_for_connection(0.2f);
	const double took = seconds_since(start);
	const std::string waited = testing::internal::GetCapturedStdout();
	EXPECT_GE(took, 0.2);
	EXPECT_LT(took, 1.5);
	const std::string prefix = "[ConsoleServer] Waited ";
	ASSERT_EQ(0u, waited.find(prefix)) << waited;
	const double seconds = std::strtod(waited.c_str() + prefix.size(), nullptr);
	EXPECT_GE(seconds, 0.2) << waited;
	EXPECT_LE(seconds, took + 0.001) << waited;
	EXPECT_NE(std::string::npos, waited.find(" seconds -- no connection established\n")) << waited;
}

// The dying child notes when its crash begins in memory it shares with the test, so that the
// test times the crash alone (not the child's set-up, which a loaded machine slows down).
struct ConsoleServerDeathTest : ConsoleServerTest
{
	void SetUp() override
	{
		ConsoleServerTest::SetUp();
		void *shared =
			mmap(nullptr, sizeof(double), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
		ASSERT_NE(MAP_FAILED, shared);
		crash_began = static_cast<std::atomic<double> *>(shared);
		crash_began->store(0);
	}
	void TearDown() override
	{
		munmap(crash_began, sizeof(double));
		ConsoleServerTest::TearDown();
	}
	// Seconds from the start of the crash to now.
	double crash_seconds() const { return now_seconds() - crash_began->load(); }
	static double now_seconds()
	{
		return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
	}

	std::atomic<double> *crash_began = nullptr;
};

// In the dying child: pumps until a client is connected, then fails an assertion.
void crash_with_a_client(ConsoleServer *server, uint32_t flood_bytes, std::atomic<double> *crash_began)
{
	for (int i = 0; i < 4000 && server->client_count() == 0; ++i) {
		server->wait(0.005f);
		server->update_and_dispatch();
	}
	// Output the client will not read: more than the socket buffers hold.
	const std::string block(1 << 20, 'x');
	for (uint32_t sent = 0; sent < flood_bytes; sent += uint32_t(block.size()))
		server->send_raw(block.data(), uint32_t(block.size()), nullptr, 0, true, -1);
	int clients = int(server->client_count());
	crash_began->store(ConsoleServerDeathTest::now_seconds());
	// The test's own bound: a crash that hangs in its flushes is ended by the alarm (and fails the
	// test as a signal, not exit code 1) instead of waiting for the test runner's time-out.
	alarm(unsigned(2 * (2.0 + 1.0) + 4.0));
	GV_ASSERT_MESSAGE(clients < 0, "console crash test with %d client", clients);
}

TEST_F(ConsoleServerDeathTest, a_fatal_assertion_sends_the_crash_report_to_the_connected_client)
{
	ChildProcess c(client({"until", "message_type", "crash"}));
	EXPECT_EXIT(crash_with_a_client(server, 0, crash_began), testing::ExitedWithCode(1),
		"console crash test with 1 client");
	const double took = crash_seconds();
	ASSERT_EQ(0, c.finish([] {}, 20)) << c.output();
	bool reported = false;
	for (const std::string &l : c.lines()) {
		reported |= l.find("\"message_type\":\"crash\"") != std::string::npos &&
			l.find("console crash test with 1 client") != std::string::npos &&
			l.find("\"level\":\"error\"") != std::string::npos;
	}
	EXPECT_TRUE(reported) << c.output();
	// The report and the exit each flush for 2 seconds.
	EXPECT_LT(took, 2 * (2.0 + 1.0) + 4.0);
}

// A raw WebSocket client that completes the handshake and then never reads a byte.
struct SilentClient
{
	explicit SilentClient(unsigned port)
	{
		fd = socket(AF_INET, SOCK_STREAM, 0);
		int small = 4096;
		setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
		sockaddr_in a = {};
		a.sin_family = AF_INET;
		a.sin_port = htons(uint16_t(port));
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		connected = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
		const char request[] =
			"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
			"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
		connected =
			connected && send(fd, request, sizeof request - 1, MSG_NOSIGNAL) == ssize_t(sizeof request - 1);
	}
	~SilentClient() { close(fd); }
	int fd;
	bool connected;
};

TEST_F(ConsoleServerDeathTest, a_client_that_does_not_read_cannot_hold_a_crashing_process)
{
	SilentClient silent(port);
	ASSERT_TRUE(silent.connected);
	// More than the socket buffers hold, less than the output a client may keep waiting (twice the
	// console's largest message): the client stays, and only the flushes' own bound ends them.
	EXPECT_EXIT(crash_with_a_client(server, 6u << 20, crash_began), testing::ExitedWithCode(1),
		"console crash test with 1 client");
	// Two flushes of 2 seconds, each given up one second after its time.
	EXPECT_LT(crash_seconds(), 2 * (2.0 + 1.0) + 4.0);
}

TEST_F(ConsoleServerTest, eight_threads_log_while_clients_come_and_go)
{
	std::atomic<bool> stop{false};
	std::vector<std::thread> loggers;
	testing::internal::CaptureStdout();
	for (int t = 0; t < 8; ++t) {
		loggers.emplace_back([&stop, t] {
			for (int i = 0; !stop; ++i) {
				// Not error::format: its 16 shared buffers are reused by 8 busy threads.
				char line[64];
				snprintf(line, sizeof line, "thread %d line %d", t, i);
				logging::info("churn", line);
				std::this_thread::sleep_for(std::chrono::milliseconds(2));
			}
		});
	}
	std::vector<std::string> failures;
	for (int round = 0; round < 4; ++round) {
		ChildProcess a(client({"recv", "5", "close"}));
		ChildProcess b(client({"recv", "20"}));
		SilentClient reset(port); // connects, then goes away without a close frame
		for (int i = 0; i < 20; ++i)
			pump();
		linger hard = {1, 0};
		setsockopt(reset.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
		for (ChildProcess *c : {&a, &b}) {
			if (c->finish(pumper(), 30) != 0)
				failures.push_back(c->output());
		}
	}
	stop = true;
	for (std::thread &t : loggers)
		t.join();
	for (int i = 0; i < 200 && server->client_count() != 0; ++i)
		pump();
	testing::internal::GetCapturedStdout();
	EXPECT_TRUE(failures.empty()) << failures.front();
	EXPECT_EQ(0u, server->client_count());
}

// Raw clients on the console's path "/", each accepted before the next connects (with a receive
// buffer of that size when given).
std::vector<std::unique_ptr<web_test::RawClient>> open_raw_clients(
	unsigned port, int count, const std::function<void()> &pump, int receive_buffer = 0)
{
	std::vector<std::unique_ptr<web_test::RawClient>> clients;
	for (int i = 0; i < count; ++i) {
		clients.emplace_back(new web_test::RawClient(port, receive_buffer));
		clients.back()->send(web_test::upgrade_request("/"));
		pump();
	}
	return clients;
}

std::vector<std::unique_ptr<web_test::RawClient>> ConsoleServerTest::attacker_and_tool()
{
	server->hook_receiver("echo", this, echo);
	auto clients = open_raw_clients(port, 2, pumper());
	pump_until_clients(2);
	return clients;
}

TEST_F(ConsoleServerTest, clients_that_end_their_connection_without_a_close_frame_are_forgotten)
{
	auto clients = open_raw_clients(port, 20, pumper());
	pump_until_clients(20);
	// Half end with FIN, half with a reset.
	for (size_t i = 0; i < clients.size(); ++i) {
		if (i % 2)
			clients[i]->reset();
		else
			clients[i]->finish_sending();
	}
	pump_until_clients(0);
	auto start = std::chrono::steady_clock::now();
	server->wait_for_connection(0.2f);
	EXPECT_GE(seconds_since(start), 0.15) << "a ghost client would end the wait at once";
}

// The "[ConsoleServer] Error parsing console message: ..." lines of printed text.
std::vector<std::string> parse_warnings(const std::string &printed)
{
	std::vector<std::string> lines;
	size_t at = 0;
	const std::string prefix = "[ConsoleServer] Error parsing console message: ";
	while ((at = printed.find(prefix, at)) != std::string::npos) {
		const size_t end = printed.find("\n[", at + 1);
		std::string line =
			printed.substr(at + prefix.size(), end == std::string::npos ? end : end - at - prefix.size());
		while (!line.empty() && line.back() == '\n')
			line.pop_back();
		lines.push_back(line);
		at += prefix.size();
	}
	return lines;
}

// The warnings about one peer ("client <id>: ..."), the prefix taken off.
std::vector<std::string> warnings_of(const std::vector<std::string> &warnings, uint32_t client)
{
	const std::string prefix = "client " + std::to_string(client) + ": ";
	std::vector<std::string> of;
	for (const std::string &w : warnings) {
		if (w.compare(0, prefix.size(), prefix) == 0)
			of.push_back(w.substr(prefix.size()));
	}
	return of;
}

TEST_F(ConsoleServerTest,
	a_flood_of_malformed_messages_gets_few_warnings_that_count_the_rest_and_hides_no_others)
{
	server->hook_receiver("echo", this, echo);
	auto clients = open_raw_clients(port, 2, pumper());
	pump_until_clients(2);
	std::string flood;
	for (int i = 0; i < 500; ++i)
		flood += web_test::client_frame(websocket::TEXT, "{");
	clients[0]->send(flood + web_test::client_frame(websocket::TEXT, "{type = \"echo\"}"));
	testing::internal::CaptureStdout();
	for (int i = 0; i < 400 && received.empty(); ++i)
		pump();
	// Within the flood's second: another peer's refusals are its own to be limited.
	std::string few;
	for (int i = 0; i < 3; ++i)
		few += web_test::client_frame(websocket::TEXT, "]");
	clients[1]->send(few + web_test::client_frame(websocket::TEXT, "{type = \"echo\"}"));
	for (int i = 0; i < 400 && received.size() < 2; ++i)
		pump();
	// The summary comes once the warnings' window of a second is over.
	std::this_thread::sleep_for(std::chrono::milliseconds(1100));
	pump();
	const std::vector<std::string> warnings = parse_warnings(testing::internal::GetCapturedStdout());
	ASSERT_EQ(2u, received.size()) << "the well-formed messages after the refused ones are served";
	const std::vector<std::string> flooder = warnings_of(warnings, received[0].client);
	const std::vector<std::string> other = warnings_of(warnings, received[1].client);
	EXPECT_EQ(14u, warnings.size()) << "every warning names its peer";
	ASSERT_EQ(11u, flooder.size());
	EXPECT_EQ(0u, flooder[0].find("Parse error")) << flooder[0];
	EXPECT_EQ("490 more messages did not parse; their warnings were dropped", flooder.back());
	ASSERT_EQ(3u, other.size()) << "the flood hides no warning of another peer";
	for (const std::string &w : other)
		EXPECT_EQ(0u, w.find("Parse error")) << w;
}

// Fifty flooders connect again and again, in waves, each sending malformed messages and leaving,
// beside two newcomers: tool A, answered once, then sends a malformed message; tool B sends one
// first. Every reconnecting flooder is a newcomer too, and two waves use up a second's limit before
// the tools' warnings come; but held first warnings are logged oldest first, and the tools' are
// held before those of the waves that follow. The warnings stay within their limit (the counts of
// dropped ones included) whatever the flooders do. Events are counted, not a window of time: each
// wave ends when every flooder's messages were read and the server has let them all go, and the
// test when tool A, which listens to the log, has heard both tools' warnings.
TEST_F(ConsoleServerTest, reconnecting_flooders_neither_multiply_warnings_nor_hide_a_newcomers)
{
	server->hook_receiver("echo", this, echo);
	const int flooders = 50;
	std::string flood;
	for (int i = 0; i < 20; ++i)
		flood += web_test::client_frame(websocket::TEXT, "{");
	web_test::RawClient a(port);
	a.send(web_test::upgrade_request("/") +
		web_test::client_frame(websocket::TEXT, "{type = \"echo\" marker = \"A answered\"}"));
	for (int i = 0; i < 4000 && (a.poll(), a.received().find("A answered") == std::string::npos); ++i)
		pump();
	ASSERT_NE(std::string::npos, a.received().find("A answered"));
	// A wave: every flooder connects (one an update: the listening queue is short) and sends its
	// malformed messages and then an echo; once every flooder has its echo (all it sent was read),
	// they all leave and the server lets them go.
	const std::string last =
		web_test::client_frame(websocket::TEXT, "{type = \"echo\" marker = \"flooded\"}");
	const auto wave = [&](uint32_t staying) {
		std::vector<std::unique_ptr<web_test::RawClient>> wave;
		for (int i = 0; i < flooders; ++i) {
			wave.emplace_back(new web_test::RawClient(port));
			wave.back()->send(web_test::upgrade_request("/") + flood + last);
			pump();
			a.poll();
		}
		const auto all_echoed = [&] {
			for (auto &f : wave) {
				if (f->poll() || f->received().find("flooded") == std::string::npos)
					return false;
			}
			return true;
		};
		for (int i = 0; i < 4000 && !all_echoed(); ++i) {
			pump();
			a.poll();
		}
		const bool echoed = all_echoed();
		for (auto &f : wave)
			f->reset();
		for (int i = 0; i < 4000 && server->client_count() != staying; ++i) {
			pump();
			a.poll();
		}
		return echoed && server->client_count() == staying;
	};
	testing::internal::CaptureStdout();
	const auto start = std::chrono::steady_clock::now();
	const bool first_waves = wave(1) && wave(1);
	a.send(web_test::client_frame(websocket::TEXT, "{from = \"tool A\" x"));
	web_test::RawClient b(port);
	b.send(web_test::upgrade_request("/") + web_test::client_frame(websocket::TEXT, "{from = \"tool B\" x") +
		web_test::client_frame(websocket::TEXT, "{type = \"echo\" marker = \"B answered\"}"));
	for (int i = 0; i < 4000 && (b.poll(), b.received().find("B answered") == std::string::npos); ++i) {
		pump();
		a.poll();
	}
	const bool b_answered = b.received().find("B answered") != std::string::npos;
	const bool later_waves = wave(2) && wave(2);
	// Both tools' warnings reach tool A, which hears every log line.
	const auto heard = [&](const char *tool) { return a.received().find(tool) != std::string::npos; };
	for (int i = 0; i < 8000 && !(heard("tool A") && heard("tool B")); ++i) {
		pump();
		a.poll();
		b.poll();
	}
	const double elapsed = seconds_since(start);
	const std::vector<std::string> warnings = parse_warnings(testing::internal::GetCapturedStdout());
	EXPECT_TRUE(first_waves && later_waves) << "the server read every wave and let it go";
	EXPECT_TRUE(b_answered);
	size_t from_a = 0, from_b = 0;
	for (const std::string &w : warnings) {
		from_a += w.find("tool A") != std::string::npos;
		from_b += w.find("tool B") != std::string::npos;
	}
	std::printf("%d reconnecting flooders in 4 waves: %zu warning lines in %.1f s\n", flooders,
		warnings.size(), elapsed);
	EXPECT_EQ(1u, from_a) << "tool A's warning is logged";
	EXPECT_EQ(1u, from_b) << "tool B's warning is logged";
	EXPECT_GE(warnings.size(), 64u) << "the flood was logged: a second of what all peers may log";
	EXPECT_LE(double(warnings.size()), 100 * (elapsed + 1)) << "at most 100 lines a second";
}

// Once fillers spent a second's room of all peers' lines, each holder's first warning is held by its
// peer, which stays; when room comes the held ones are logged in the order they came (the shared
// order of first warnings), not in the order of the server's table: the holders, which connected
// first, send in the reverse of that order, each once the server answered the one before. Counted in
// messages answered; the room is a second's, so holders that come in a window of their own are
// logged at once, in the same order.
TEST_F(ConsoleServerTest, held_first_warnings_are_logged_in_the_order_they_came)
{
	server->hook_receiver("echo", this, echo);
	const int holders = 6, fillers = 64;
	auto peers = open_raw_clients(port, holders + fillers, pumper());
	pump_until_clients(holders + fillers);
	const std::string answer = web_test::client_frame(websocket::TEXT, "{type = \"echo\"}");
	testing::internal::CaptureStdout();
	for (int i = holders; i < holders + fillers; ++i)
		peers[size_t(i)]->send(web_test::client_frame(websocket::TEXT, "{from = \"filler\" x") + answer);
	for (int i = 0; i < 4000 && received.size() < size_t(fillers); ++i)
		pump();
	std::vector<std::string> sent;
	for (int k = holders - 1; k >= 0; --k) {
		const std::string marker = "holder " + std::to_string(k) + ";";
		const size_t answered = received.size();
		peers[size_t(k)]->send(
			web_test::client_frame(websocket::TEXT, "{from = \"" + marker + "\" x") + answer);
		for (int i = 0; i < 4000 && received.size() == answered; ++i)
			pump();
		sent.push_back(marker);
	}
	// Holder 0 hears every log line.
	web_test::RawClient &listener = *peers[0];
	const auto heard_all = [&] {
		listener.poll();
		for (const std::string &marker : sent) {
			if (listener.received().find(marker) == std::string::npos)
				return false;
		}
		return true;
	};
	for (int i = 0; i < 8000 && !heard_all(); ++i)
		pump();
	const std::string printed = testing::internal::GetCapturedStdout();
	EXPECT_EQ(received.size(), size_t(fillers + holders));
	EXPECT_EQ(test_support::order_of_appearance(printed, sent), sent);
}

TEST_F(ConsoleServerTest, peer_bytes_in_a_warning_reach_the_terminal_escaped_and_other_clients_as_utf8)
{
	// An RFC 6455-strict client closes (1007) on a text frame that is not UTF-8: it must hear the
	// warning and stay.
	ChildProcess strict(client({"until", "system", "ConsoleServer", "until", "system", "ConsoleServer"}));
	ASSERT_TRUE(strict.pump_until([](const std::string &l) { return l == "open"; }, pumper(), 20))
		<< strict.output();
	auto clients = open_raw_clients(port, 1, pumper());
	pump_until_clients(2);
	testing::internal::CaptureStdout();
	clients[0]->send(web_test::client_frame(websocket::TEXT, "{x = \"\xff\xfe\x1b]0;owned\x07\x1b[2J\""));
	clients[0]->send(web_test::client_frame(websocket::BINARY, std::string("{\xc3\x28\0data", 8)));
	const int status = strict.finish(pumper(), 20);
	const std::string printed = testing::internal::GetCapturedStdout();
	ASSERT_EQ(0, status) << strict.output();
	const std::vector<std::string> warnings = parse_warnings(printed);
	ASSERT_EQ(2u, warnings.size()) << printed;
	EXPECT_NE(std::string::npos, warnings[0].find("\\xff\\xfe\\x1b]0;owned\\x07\\x1b[2J")) << warnings[0];
	EXPECT_NE(std::string::npos, warnings[1].find("{\\xc3(")) << warnings[1];
	for (const char raw : {'\x1b', '\x07', '\xff', '\xfe', '\xc3'})
		EXPECT_EQ(std::string::npos, printed.find(raw)) << int(raw);
	size_t warned = 0;
	for (const std::string &l : strict.lines())
		warned += l.find("Error parsing console message") != std::string::npos;
	EXPECT_EQ(2u, warned) << strict.output();
}

TEST_F(ConsoleServerTest, a_script_of_a_few_mebibytes_is_taken_and_a_larger_message_drops_its_sender)
{
	server->hook_receiver("script", this, record);
	auto clients = open_raw_clients(port, 2, pumper());
	pump_until_clients(2);
	const std::string head("{type = \"script\"}\0", 18);
	const std::string script = web_test::client_frame(websocket::BINARY, head + std::string(3u << 20, 's'));
	// The frame's header announces the size: its first piece is enough to judge it.
	const size_t piece = 256u << 10;
	clients[1]->send(
		web_test::client_frame(websocket::BINARY, head + std::string(5u << 20, 'h')).substr(0, piece));
	// In pieces, pumping between them, so that the sender never waits on a full socket.
	for (size_t at = 0; at < script.size(); at += piece) {
		clients[0]->send(script.substr(at, piece));
		pump();
	}
	for (int i = 0; i < 2000 && (received.empty() || !clients[1]->poll()); ++i)
		pump();
	ASSERT_EQ(1u, received.size());
	EXPECT_EQ(size_t(3u << 20), received[0].data.size());
	EXPECT_EQ(received[0].client, 1u);
	EXPECT_TRUE(clients[1]->closed()) << "a message beyond what the console takes ends its sender";
	pump_until_clients(1);
}

std::string repeated(const std::string &unit, size_t count)
{
	std::string text;
	text.reserve(unit.size() * count);
	for (size_t i = 0; i < count; ++i)
		text += unit;
	return text;
}

std::string array_message(const std::string &elements) { return "{type = \"big\" v = [" + elements + "]}"; }

std::string numbers_from_zero(size_t count)
{
	std::string text;
	for (size_t i = 0; i < count; ++i)
		text += std::to_string(i) + ",";
	return text;
}

std::string nested_objects(int depth)
{
	std::string text;
	for (int i = 1; i < depth; ++i)
		text += "{a=";
	text += "{}";
	for (int i = 1; i < depth; ++i)
		text += "}";
	return text + ",";
}

// [{"id":0},{"id":1},...] and [{"id":0,"sel":true,"name":"n_0"},...] as a tool's JSON writer puts them.
std::string one_member_objects(size_t count)
{
	std::string text;
	for (size_t i = 0; i < count; ++i)
		text += (i ? ",{\"id\":" : "{\"id\":") + std::to_string(i) + "}";
	return text;
}

std::string records(size_t count)
{
	std::string text;
	for (size_t i = 0; i < count; ++i) {
		const std::string k = std::to_string(i);
		text += (i ? "," : "") + std::string("{\"id\":") + k + ",\"sel\":true,\"name\":\"n_" + k + "\"}";
	}
	return text;
}

// The records that fit `bytes` of message.
std::string records_message(size_t bytes)
{
	size_t count = bytes / 40;
	while (array_message(records(count + 1)).size() <= bytes)
		++count;
	while (array_message(records(count)).size() > bytes)
		--count;
	return array_message(records(count));
}

uint64_t console_server_memory()
{
	for (Allocator *a = memory_globals::allocator_registry()->head(); a; a = a->_next) {
		if (a->name() && std::strcmp(a->name(), "console_server") == 0)
			return a->total_allocated();
	}
	ADD_FAILURE() << "no console_server allocator";
	return 0;
}

// The console's largest message.
const size_t LARGEST_MESSAGE = 4u << 20;

// Every ordinary message a tool sends is delivered whole, whatever its shape, up to these sizes:
// any message of 32 KiB (the costliest shape at that size), 10,000 one-member objects and records,
// a text or a script as large as the largest message, 1 MiB of numbers.
TEST_F(ConsoleServerTest, ordinary_messages_of_every_shape_are_delivered_whole)
{
	const std::string script_head("{type = \"big\"}\0", 15);
	const std::string text_head = "{type = \"big\" v = \"";
	const struct
	{
		const char *shape;
		std::string frame;
		size_t units; // elements of "v", the length of its text, or of the binary part
	} cases[] = {
		{"20 one-member objects",
			web_test::client_frame(websocket::TEXT, array_message(one_member_objects(20))), 20},
		{"objects nested 14 deep", web_test::client_frame(websocket::TEXT, array_message(nested_objects(14))),
			1},
		{"arrays nested 100 deep",
			web_test::client_frame(websocket::TEXT,
				"{type = \"big\" v = " + std::string(100, '[') + std::string(100, ']') + "}"),
			1},
		{"32 KiB of objects nested 250 deep",
			web_test::client_frame(websocket::TEXT, array_message(repeated(nested_objects(250), 32))), 32},
		{"10,000 one-member objects",
			web_test::client_frame(websocket::TEXT, array_message(one_member_objects(10000))), 10000},
		{"10,000 records", web_test::client_frame(websocket::TEXT, array_message(records(10000))), 10000},
		{"20,000 empty objects",
			web_test::client_frame(websocket::TEXT, array_message(repeated("{},", 20000))), 20000},
		{"20,000 empty arrays",
			web_test::client_frame(websocket::TEXT, array_message(repeated("[],", 20000))), 20000},
		{"1 MiB of numbers",
			web_test::client_frame(websocket::TEXT, array_message(repeated("0,", 512u << 10))), 512u << 10},
		{"40,000 numbers counted up",
			web_test::client_frame(websocket::TEXT, array_message(numbers_from_zero(40000))), 40000},
		{"a text of control bytes",
			web_test::client_frame(websocket::TEXT, text_head + repeated("\x01\x02\x1b", 350000) + "\"}"),
			1050000},
		{"a text of the largest message",
			web_test::client_frame(websocket::TEXT,
				text_head + std::string(LARGEST_MESSAGE - text_head.size() - 2, 't') + "\"}"),
			LARGEST_MESSAGE - text_head.size() - 2},
		{"a script of the largest message",
			web_test::client_frame(
				websocket::BINARY, script_head + std::string(LARGEST_MESSAGE - script_head.size(), 's')),
			LARGEST_MESSAGE - script_head.size()},
	};
	server->hook_receiver("big", this, record_units);
	auto clients = open_raw_clients(port, 1, pumper());
	pump_until_clients(1);
	web_test::RawClient &peer = *clients[0];
	std::vector<size_t> delivered;
	testing::internal::CaptureStdout();
	for (const auto &c : cases) {
		units.clear();
		send_in_pieces(peer, c.frame);
		for (int i = 0; i < 400 && units.empty(); ++i)
			pump();
		delivered.push_back(units.empty() ? 0 : units[0]);
	}
	const std::vector<std::string> warnings = parse_warnings(testing::internal::GetCapturedStdout());
	for (size_t i = 0; i < delivered.size(); ++i)
		EXPECT_EQ(cases[i].units, delivered[i]) << cases[i].shape << " is delivered whole";
	EXPECT_EQ(0u, warnings.size()) << (warnings.empty() ? "" : warnings[0]);
}

// What a message costs to hold: one that takes more than the host can spend on a message (objects
// nested to take hundreds of bytes of tree for each byte of text, or a large frame's worth of small
// values) is refused with the parse warning naming its peer, its memory is given back and the
// peer's next message is answered.
TEST_F(ConsoleServerTest, a_message_costlier_to_hold_than_its_budget_is_refused_and_its_peer_answered)
{
	std::string members;
	for (int i = 0; members.size() < (3u << 20); ++i)
		members += "k" + std::to_string(i) + " = 0 ";
	const struct
	{
		const char *shape;
		std::string costly;
	} cases[] = {
		// 250 levels take some 370 bytes of tree for each byte of text: 4 MiB of them, 1.4 GiB.
		{"nested objects", array_message(repeated(nested_objects(250), 4000))},
		{"empty objects", array_message(repeated("{},", 1300000))},
		{"empty arrays", array_message(repeated("[],", 1300000))},
		{"texts", array_message(repeated("\"\x01\x02\x1b\",", 500000))},
		{"numbers", array_message(repeated("0", 1500000))},
		{"members", "{type = \"big\" v = {" + members + "}}"},
	};
	server->hook_receiver("echo", this, echo);
	server->hook_receiver("big", this, record_units);
	auto clients = open_raw_clients(port, 1, pumper());
	pump_until_clients(1);
	web_test::RawClient &peer = *clients[0];
	const uint64_t before = console_server_memory();
	for (const auto &c : cases) {
		SCOPED_TRACE(c.shape);
		units.clear();
		const std::string marker = std::string("answered ") + c.shape;
		testing::internal::CaptureStdout();
		send_in_pieces(peer, web_test::client_frame(websocket::TEXT, c.costly));
		peer.send(web_test::client_frame(websocket::TEXT, "{type = \"echo\" marker = \"" + marker + "\"}"));
		for (int i = 0; i < 4000 && peer.received().find(marker) == std::string::npos; ++i) {
			pump();
			peer.poll();
		}
		const std::vector<std::string> warnings = parse_warnings(testing::internal::GetCapturedStdout());
		ASSERT_NE(std::string::npos, peer.received().find(marker)) << "the peer's next message is answered";
		ASSERT_FALSE(peer.closed());
		EXPECT_EQ(0u, units.size()) << "the costly message does not pass";
		ASSERT_EQ(1u, warnings.size());
		EXPECT_EQ(0u, warnings[0].find("client 1: Parse error `Takes more memory than its budget`"))
			<< warnings[0];
	}
	// No tree stays behind: the messages' memory goes back to one block once messages stop coming,
	// the last of them an admitted one of 15 MiB.
	units.clear();
	send_in_pieces(peer, web_test::client_frame(websocket::TEXT, array_message(records(10000))));
	for (int i = 0; i < 400 && units.empty(); ++i)
		pump();
	EXPECT_EQ(1u, units.size());
	EXPECT_GT(console_server_memory(), before + (8u << 20));
	std::this_thread::sleep_for(std::chrono::milliseconds(1100));
	pump();
	EXPECT_LT(console_server_memory(), before + (2u << 20));
}

// A receiver that keeps a copy of a message past its call (a copy takes the message's allocator)
// keeps it whole while later messages come; its memory goes once the copy is freed.
TEST_F(ConsoleServerTest, a_message_a_receiver_keeps_stays_whole_until_it_lets_go)
{
	struct Keeper
	{
		DynamicConfigValue *kept = nullptr;
		int seen = 0;
	} keeper;
	auto keep = [](void *user_data, uint32_t, DynamicConfigValue &message, const char *, uint32_t) {
		Keeper &k = *static_cast<Keeper *>(user_data);
		if (!k.kept)
			k.kept = new DynamicConfigValue(message);
		++k.seen;
	};
	server->hook_receiver("keep", &keeper, keep);
	auto clients = open_raw_clients(port, 1, pumper());
	pump_until_clients(1);
	const uint64_t before = console_server_memory();
	// The later messages are larger: they take the memory of the first and of its copy.
	auto message = [](char c) {
		return web_test::client_frame(websocket::TEXT,
			"{type = \"keep\" v = [" +
				repeated(std::string("\"") + c + c + c + "\",", c == 'a' ? 20000 : 80000) + "]}");
	};
	testing::internal::CaptureStdout();
	for (char c : {'a', 'b', 'c', 'd'}) {
		send_in_pieces(*clients[0], message(c));
		for (int i = 0; i < 400 && keeper.seen < c - 'a' + 1; ++i)
			pump();
	}
	const std::string printed = testing::internal::GetCapturedStdout();
	ASSERT_EQ(4, keeper.seen);
	ASSERT_NE(nullptr, keeper.kept);
	const DynamicConfigValue *v = keeper.kept->find("v");
	ASSERT_TRUE(v && v->is_array());
	ASSERT_EQ(20000u, v->size());
	for (unsigned i = 0; i < v->size(); i += 997)
		EXPECT_STREQ("aaa", (*v)[i].to_string_unsafe()) << i;
	EXPECT_NE(std::string::npos, printed.find("A console receiver kept a message past its call"));
	delete keeper.kept;
	std::this_thread::sleep_for(std::chrono::milliseconds(1100));
	pump();
	pump();
	EXPECT_LT(console_server_memory(), before + (2u << 20)) << "the kept message's memory goes with it";
}

// A frame of `kib` objects nested 250 deep (a KiB each): some 370 KiB of tree for each KiB.
std::string nested_objects_frame(size_t kib)
{
	return web_test::client_frame(websocket::TEXT, array_message(repeated(nested_objects(250), kib)));
}

// A peer that joined first floods messages the console refuses, each taking what the host may
// spend on one; a tool beside it sends scripts and records. Every message of the tool is answered,
// within a few updates: the peers take turns.
TEST_F(ConsoleServerTest, a_peer_flooding_refused_messages_never_holds_a_tool_back_more_than_a_few_updates)
{
	auto clients = attacker_and_tool();
	web_test::RawClient &attacker = *clients[0];
	web_test::RawClient &tool = *clients[1];
	// 160 KiB of objects nested 250 deep would take 58 MiB.
	const std::string refused = nested_objects_frame(160);
	auto script = [](size_t bytes) {
		return web_test::client_frame(
			websocket::TEXT, "{type = \"echo\" script = \"" + std::string(bytes, 's') + "\"}");
	};
	const std::string tool_messages[] = {
		script(100u << 10),
		script(10u << 10),
		web_test::client_frame(websocket::TEXT, records_message(20u << 10)),
		script(100u << 10),
		web_test::client_frame(websocket::TEXT, records_message(20u << 10)),
	};
	server->hook_receiver("big", this, echo);
	testing::internal::CaptureStdout();
	int answered = 0;
	for (const std::string &message : tool_messages) {
		// Refused messages wait ahead of the tool's, more of them than the few updates it may wait,
		// and one comes in with it.
		send_in_pieces(attacker, repeated(refused, 6));
		const size_t echoes = received.size();
		attacker.send(refused);
		tool.send(message);
		int updates = 0;
		while (updates < 400 && received.size() == echoes) {
			pump();
			tool.poll();
			attacker.poll();
			++updates;
		}
		if (received.size() == echoes)
			continue;
		++answered;
		EXPECT_EQ(received.back().client, 2u);
		EXPECT_LE(updates, 3) << "the tool waits its turn, not behind every refused message";
	}
	const std::vector<std::string> warnings = parse_warnings(testing::internal::GetCapturedStdout());
	EXPECT_EQ(5, answered) << "every message of the tool is answered";
	EXPECT_FALSE(tool.closed());
	EXPECT_EQ(0u, warnings_of(warnings, 2).size()) << "nothing of the tool's is refused";
	EXPECT_LE(5u, warnings_of(warnings, 1).size()) << "the attacker's refusals name it";
}

// A peer sends costly messages faster than the console reads them (each takes what an update may
// spend), as fast as its socket takes them: it is held once enough of it waits, so none of its
// messages is refused unread and what waits of it stays bounded, and a tool beside it is answered
// within a few updates all along.
TEST_F(ConsoleServerTest, a_peer_that_sends_faster_than_the_console_reads_holds_a_bounded_backlog)
{
	auto clients = attacker_and_tool();
	web_test::RawClient &attacker = *clients[0];
	web_test::RawClient &tool = *clients[1];
	// 64 KiB of objects nested 250 deep would take 23 MiB: the console reads one an update, and eight
	// come in with every read of the web server.
	const std::string refused = nested_objects_frame(64);
	const std::string flood = repeated(refused, 640);
	const uint64_t before = console_server_memory();
	uint64_t most = 0;
	testing::internal::CaptureStdout();
	size_t at = 0;
	// Far more updates than it takes to fill what a peer may hold unread, were it not held.
	for (int u = 0; u < 200 && at < flood.size(); ++u) {
		const int32_t n = attacker.socket.send(
			flood.data() + at, uint32_t(std::min<size_t>(flood.size() - at, 512u << 10)));
		at += n > 0 ? size_t(n) : 0;
		pump();
		attacker.poll();
		most = std::max(most, console_server_memory());
	}
	const size_t echoes = received.size();
	const int updates = updates_to_echo(tool, "still served");
	const std::string printed = testing::internal::GetCapturedStdout();
	const std::vector<std::string> warnings = parse_warnings(printed);
	ASSERT_EQ(echoes + 1, received.size()) << "the tool is answered";
	EXPECT_LE(updates, 3);
	EXPECT_EQ(0u, warnings_of(warnings, 2).size()) << "nothing of the tool's is refused";
	EXPECT_EQ(std::string::npos, printed.find("too much unread input"))
		<< "the attacker is held, not refused unread";
	EXPECT_FALSE(attacker.closed());
	// Its backlog (half the largest message and what the web server hands over in an update), the
	// messages' memory (16 MiB and what the arena keeps beside it).
	EXPECT_LT(most, before + (28u << 20)) << "of a flood of 40 MiB, what the console holds";
	std::printf("[ figures  ] the console held at most %.1f MiB more; the attacker sent %.1f MiB\n",
		double(most - before) / (1 << 20), double(at) / (1 << 20));
}

// The bound of all peers' unread messages, scaled down with the crowds in proportion: peers that
// each hold what they sent fill it, and a tool sends its first message and a command. The host reads
// nothing meanwhile (a reboot command waits at the head of its queue, as a game's loop holds it), so
// every frame meets the bound; then it reads on. The tool's two messages are both read, in order,
// and it stays. Every other peer has all its messages read, or none and is closed with 1013 "too
// much unread input": nothing is lost from the middle of a stream. What is read after was held at
// once: within the bound. Frames, closes and bytes sent are counted, not time.
struct AtTheBound
{
	uint64_t bound;
	uint32_t crowd;
	// Each crowd peer's messages (of type "go"), and the tool's first (of type "big").
	std::vector<std::string> theirs;
	std::string tools;
	// The tool sends before the crowd, not after.
	bool tool_first = false;
	// Each crowd peer closes once its messages are sent, one peer an update.
	bool crowd_closes = false;
};

// Peers' bytes sent as their sockets take them, a peer's in order.
struct Senders
{
	std::vector<web_test::RawClient *> peers;
	std::vector<std::string> bytes;
	std::vector<size_t> at;
	void add(web_test::RawClient &peer, const std::string &more)
	{
		for (size_t i = 0; i < peers.size(); ++i) {
			if (peers[i] == &peer) {
				bytes[i] += more;
				return;
			}
		}
		peers.push_back(&peer);
		bytes.push_back(more);
		at.push_back(0);
	}
	// Bytes sent now.
	size_t push()
	{
		size_t sent = 0;
		for (size_t i = 0; i < peers.size(); ++i) {
			while (at[i] < bytes[i].size()) {
				const int32_t n =
					peers[i]->socket.send(bytes[i].data() + at[i], uint32_t(bytes[i].size() - at[i]));
				if (n <= 0)
					break;
				at[i] += size_t(n);
				sent += size_t(n);
			}
		}
		return sent;
	}
};

// A text message of exactly `size` bytes: {type = "<type>" v = [<ids>] p = "..."}.
std::string padded_message(const std::string &type, const std::string &ids, size_t size)
{
	const std::string head = "{type = \"" + type + "\" v = [" + ids + "] p = \"";
	return head + std::string(size - head.size() - 2, 'p') + "\"}";
}

void a_tool_at_the_bound_has_both_its_messages_read(ConsoleServerTest &t, const AtTheBound &at)
{
	ConsoleServer::shutdown();
	t.server = ConsoleServer::init(PortRange{0, 0, 0}, IpAddress(127, 0, 0, 1), 1100, at.bound);
	t.port = t.server->address().port;
	// Ids from 1 in the order of connection: the reboot's sender, the crowd, the tool.
	const uint32_t peers = at.crowd + 2, tool_id = peers;
	struct Seen
	{
		std::vector<uint32_t> read, decoded;
		std::vector<bool> closed;
		std::vector<std::string> tool;
		// Frames decoded, closes, messages read.
		uint64_t events = 0;
	} seen;
	seen.read.assign(peers + 1, 0);
	seen.decoded.assign(peers + 1, 0);
	seen.closed.assign(peers + 1, false);
	t.server->hook_websocket(
		&seen, IdString64("/"), [](void *user_data, const WebSocketEvent &e, WebServer &) {
			Seen &s = *static_cast<Seen *>(user_data);
			++s.events;
			if (e.client_id >= s.decoded.size())
				return;
			if (e.event == WebSocketEventType::TEXT)
				++s.decoded[e.client_id];
			if (e.event == WebSocketEventType::CLOSE || e.event == WebSocketEventType::ERROR)
				s.closed[e.client_id] = true;
		});
	const auto go = [](void *user_data, uint32_t client, DynamicConfigValue &, const char *, uint32_t) {
		++static_cast<Seen *>(user_data)->read[client];
		++static_cast<Seen *>(user_data)->events;
	};
	const auto tools = [](void *user_data, uint32_t, DynamicConfigValue &message, const char *, uint32_t) {
		static_cast<Seen *>(user_data)->tool.push_back(message["type"].to_string_unsafe());
	};
	t.server->hook_receiver("go", &seen, go);
	t.server->hook_receiver("big", &seen, tools);
	t.server->hook_receiver("after", &seen, tools);
	auto clients = open_raw_clients(t.port, int(peers), t.pumper());
	t.pump_until_clients(peers);
	bool rebooting = false;
	const auto held = [&] {
		t.server->wait(0.005f);
		rebooting = !t.server->update_and_dispatch_until_reboot();
	};
	clients[0]->send(web_test::client_frame(websocket::TEXT, "{command = \"reboot\"}"));
	for (uint32_t i = 0; i < IDLE_PUMPS && !rebooting; ++i)
		held();
	ASSERT_TRUE(rebooting);
	testing::internal::CaptureStdout();
	Senders senders;
	// Until every peer's frames are decoded or it is closed (while the host reads nothing), or
	// nothing moves for a few updates (a peer the host holds waits on its socket, and once it reads
	// all it holds is read).
	const auto settle = [&](const std::function<void()> &update, bool reading) {
		for (uint32_t i = 0, still = 0; i < IDLE_PUMPS && still < 3; ++i) {
			const uint64_t events = seen.events;
			const size_t sent = senders.push();
			update();
			bool settled = true;
			for (uint32_t id = 2; id <= peers; ++id) {
				const size_t frames = id == tool_id ? 2 : at.theirs.size();
				settled = settled && (seen.decoded[id] == frames || seen.closed[id]);
			}
			if (settled && !reading && senders.push() == 0)
				return;
			still = sent == 0 && seen.events == events ? still + 1 : 0;
		}
	};
	web_test::RawClient &tool = *clients.back();
	const auto send_tools = [&] {
		senders.add(tool, at.tools + web_test::client_frame(websocket::TEXT, "{type = \"after\"}"));
	};
	if (at.tool_first) {
		send_tools();
		settle(held, false);
	}
	for (uint32_t k = 0; k < at.crowd; ++k) {
		for (const std::string &message : at.theirs)
			senders.add(*clients[k + 1], message);
		if (at.crowd_closes) {
			senders.push();
			clients[k + 1]->finish_sending();
			held();
		}
	}
	settle(held, false);
	if (!at.tool_first) {
		send_tools();
		settle(held, false);
	}
	// What the host holds now: what it decoded of the peers whose messages it reads after.
	const std::vector<uint32_t> decoded_at_release = seen.decoded;
	// The reboot is handed on; the host reads what it holds, and then what was left to send.
	t.server->update_and_dispatch();
	for (uint32_t i = 0; i < IDLE_PUMPS && seen.tool.size() < 2; ++i)
		t.pump();
	settle([&] { t.pump(); }, true);
	const std::string printed = testing::internal::GetCapturedStdout();
	EXPECT_EQ((std::vector<std::string>{"big", "after"}), seen.tool) << "the tool's messages read, in order";
	tool.poll();
	EXPECT_FALSE(tool.closed());
	EXPECT_FALSE(seen.closed[tool_id]);
	// Its status, 1013, and the reason.
	const std::string close_frame = std::string("\x88\x17\x03\xf5", 4) + "too much unread input";
	uint32_t closed = 0, whole = 0;
	for (uint32_t k = 0; k < at.crowd; ++k) {
		const uint32_t id = k + 2;
		clients[k + 1]->poll();
		const bool told = clients[k + 1]->received().find(close_frame) != std::string::npos;
		if (seen.read[id] == at.theirs.size() && !told) {
			++whole;
			continue;
		}
		EXPECT_EQ(0u, seen.read[id]) << "peer " << id << ": read, then closed";
		// A peer gone is told nothing.
		EXPECT_TRUE(told || at.crowd_closes)
			<< "peer " << id << ": " << seen.read[id] << " of its messages read, not told why";
		++closed;
	}
	EXPECT_LT(0u, closed) << "the bound acted";
	// Frames counted whole: a few bytes more than their messages.
	uint64_t held_bytes = at.tools.size();
	for (uint32_t k = 0; k < at.crowd; ++k)
		held_bytes += seen.read[k + 2] ? decoded_at_release[k + 2] * at.theirs[0].size() : 0;
	EXPECT_LE(held_bytes, at.bound + 16 * (at.crowd * at.theirs.size() + 2))
		<< "the host held within its bound";
	EXPECT_NE(std::string::npos, printed.find("too much unread input")) << "the warning";
	std::printf("[ figures  ] of %u peers, %u read whole and %u closed; %.3f of the bound held\n", at.crowd,
		whole, closed, double(held_bytes) / double(at.bound));
}

// A thirty-second of the host's bound (2 MiB, 64 lists); 100 peers each hold a list of 32 KiB (as
// 800 hold lists of 128 KiB at 64 MiB, half again as many as fit). The tool sends such a list, and
// a command: all the same size, so the bound is met exactly, by the command too.
TEST_F(ConsoleServerTest, a_tool_after_a_crowd_holding_a_list_each_at_the_bound_has_its_list_and_command_read)
{
	const std::string ids = one_member_objects(2800);
	a_tool_at_the_bound_has_both_its_messages_read(*this,
		{2u << 20, 100, {web_test::client_frame(websocket::TEXT, padded_message("go", ids, 32u << 10))},
			web_test::client_frame(websocket::TEXT, padded_message("big", ids, 32u << 10))});
}

// The same bound; 64 peers each hold three lists of 16 KiB (as 250 hold three of 128 KiB at 64 MiB).
// The tool sends a script of 14 such lists' size (3.5 MiB at 64 MiB), and a command: each peer
// that gives way frees three lists, and the script leaves no room (what the crowd leaves is two
// lists'), so the bound is met by the command too.
TEST_F(ConsoleServerTest,
	a_tool_after_a_crowd_holding_three_lists_each_at_the_bound_has_its_script_and_command_read)
{
	const std::string list =
		web_test::client_frame(websocket::TEXT, padded_message("go", one_member_objects(1400), 16u << 10));
	const std::string script = "{type = \"big\" v = \"" + std::string((14u * 16 << 10) - 21, 's') + "\"}";
	a_tool_at_the_bound_has_both_its_messages_read(
		*this, {2u << 20, 64, {list, list, list}, web_test::client_frame(websocket::TEXT, script)});
}

// The first case's bound and lists; the tool sends its list and command first, then the crowd
// connected before it sends its lists, each peer closing after its own: nobody waits for their
// answers, and the tool holds the most in all.
TEST_F(ConsoleServerTest, a_tools_list_and_command_held_before_a_crowd_sends_lists_and_closes_are_read)
{
	const std::string ids = one_member_objects(2800);
	a_tool_at_the_bound_has_both_its_messages_read(*this,
		{2u << 20, 100, {web_test::client_frame(websocket::TEXT, padded_message("go", ids, 32u << 10))},
			web_test::client_frame(websocket::TEXT, padded_message("big", ids, 32u << 10)), true, true});
}

// A sixteenth of the host's bound (4 MiB); the tool sends a list of 16 KiB and a command, then
// eight peers that connected before it send one message of 1 MiB each: they fill the bound twice,
// and of peers holding a message each the one holding the most gives way.
TEST_F(ConsoleServerTest, a_tools_list_and_command_held_before_peers_send_one_larger_message_each_are_read)
{
	const std::string large = "{type = \"go\" v = \"" + std::string((1u << 20) - 20, 'g') + "\"}";
	a_tool_at_the_bound_has_both_its_messages_read(*this,
		{4u << 20, 8, {web_test::client_frame(websocket::TEXT, large)},
			web_test::client_frame(
				websocket::TEXT, padded_message("big", one_member_objects(1400), 16u << 10)),
			true});
}

// An eighth of the host's bound (8 MiB); the tool sends a script of 3 MiB and a command, then four
// peers send 60 KiB messages faster than the host reads (it holds each at its update's worth): they
// fill the bound, and the script holds the most in all.
TEST_F(ConsoleServerTest, a_tools_script_and_command_held_before_flooders_fill_the_bound_are_read)
{
	const std::string flood = web_test::client_frame(websocket::TEXT, padded_message("go", "", 60u << 10));
	const std::string script = "{type = \"big\" v = \"" + std::string((3u << 20) - 21, 's') + "\"}";
	a_tool_at_the_bound_has_both_its_messages_read(*this,
		{8u << 20, 4, std::vector<std::string>(50, flood), web_test::client_frame(websocket::TEXT, script),
			true});
}

// Eight tools each send, at once, a message of records the console admits alone; every one is
// delivered whole, some of them an update or a few later.
TEST_F(ConsoleServerTest, a_burst_of_admitted_messages_from_eight_tools_is_all_delivered)
{
	server->hook_receiver("big", this, record_units);
	auto clients = open_raw_clients(port, 8, pumper());
	pump_until_clients(8);
	const std::string message = records_message(320u << 10);
	DynamicConfigValue parsed(memory_globals::default_allocator());
	ASSERT_EQ(nullptr,
		parse_simplified_json(Buffer(const_cast<char *>(message.data()), uint32_t(message.size())), parsed));
	const size_t count = units_of(parsed);
	const std::string frame = web_test::client_frame(websocket::TEXT, message);
	testing::internal::CaptureStdout();
	for (int round = 0; round < 2; ++round) {
		// In pieces, every tool's piece in each pass, so that the messages come in together.
		const size_t piece = 64u << 10;
		for (size_t at = 0; at < frame.size(); at += piece) {
			for (auto &c : clients)
				c->send(frame.substr(at, piece));
			pump();
		}
	}
	for (int i = 0; i < 400 && units.size() < 16; ++i)
		pump();
	EXPECT_EQ(0u, parse_warnings(testing::internal::GetCapturedStdout()).size());
	ASSERT_EQ(16u, units.size()) << "every message is delivered";
	for (size_t u : units)
		EXPECT_EQ(count, u);
}

// A host that logs what it receives (as a game logs the commands it runs) and answers it, with many
// tools listening: two large scripts at once make two large log lines in one update for every tool,
// and an answer beside them for each sender. Every tool reads: none is dropped, and each gets every
// line.
TEST_F(ConsoleServerTest, a_host_logging_large_messages_keeps_its_listening_tools)
{
	auto log_and_echo = [](void *user_data, uint32_t client, DynamicConfigValue &message, const char *data,
							uint32_t length) {
		ConsoleServerTest &t = *static_cast<ConsoleServerTest *>(user_data);
		const DynamicConfigValue *script = message.find("script");
		logging::info("host", script && script->is_string() ? script->to_string_unsafe() : "");
		t.server->send_message(message, data, length, false, int(client));
		t.received.push_back({client, client, "script", ""});
	};
	server->hook_receiver("script", this, log_and_echo);
	const size_t listening = 16, senders = 2;
	// Tools that read all the time but take a line in many pieces, as over a network.
	auto clients = open_raw_clients(port, int(listening + senders), pumper(), 64 << 10);
	pump_until_clients(uint32_t(listening + senders));
	const std::string script = std::string(3u << 20, 's') + "END";
	const std::string frame =
		web_test::client_frame(websocket::TEXT, "{type = \"script\" script = \"" + script + "\"}");
	testing::internal::CaptureStdout();
	// Both scripts come in together, in pieces.
	const size_t piece = 256u << 10;
	for (size_t at = 0; at < frame.size(); at += piece) {
		for (size_t k = listening; k < listening + senders; ++k)
			send_pumping(*clients[k], frame.substr(at, piece));
		pump();
		for (auto &c : clients)
			c->poll();
	}
	// Each line holds the marker twice (the message and its decorated copy); a sender's answer once.
	auto ends = [](const web_test::RawClient &c) {
		size_t n = 0;
		for (size_t at = c.received().find("END"); at != std::string::npos;
			 at = c.received().find("END", at + 3))
			++n;
		return n;
	};
	auto expected = [&](size_t k) { return 2 * senders + (k >= listening ? 1 : 0); };
	// Until every tool has every line, while the host still handles or sends anything.
	test_support::update_until_done_or_idle(
		[&] {
			bool all = true;
			for (size_t k = 0; k < clients.size(); ++k)
				all = all && (clients[k]->closed() || ends(*clients[k]) >= expected(k));
			return all;
		},
		[&] {
			pump();
			for (auto &c : clients)
				c->poll();
		},
		[&] {
			uint64_t bytes = received.size();
			for (auto &c : clients)
				bytes += c->received().size();
			return bytes;
		},
		IDLE_PUMPS);
	testing::internal::GetCapturedStdout();
	ASSERT_EQ(senders, received.size());
	for (size_t k = 0; k < clients.size(); ++k) {
		EXPECT_FALSE(clients[k]->closed()) << "tool " << k << " reads and stays";
		EXPECT_EQ(expected(k), ends(*clients[k])) << "tool " << k << " gets every line";
	}
	EXPECT_EQ(uint32_t(listening + senders), server->client_count());
}

// What the process's allocators hold (the console's, its web server's and its blocks all come from the
// page allocator).
uint64_t console_memory() { return memory_globals::page_allocator().total_allocated(); }

double median(std::vector<double> values)
{
	std::sort(values.begin(), values.end());
	return values.empty() ? 0 : values[values.size() / 2];
}

// Sixteen peers keep sending lists of objects that each take more than half an update may spend,
// each followed by a short command, and a tool pings beside them: its ping is read in the next
// update or so, not after every costly peer had its turn. Every costly message is answered as well.
TEST_F(ConsoleServerTest, a_tool_beside_sixteen_costly_peers_is_answered_within_a_few_updates)
{
	server->hook_receiver("echo", this, echo);
	const int costly_peers = 16;
	auto clients = open_raw_clients(port, costly_peers + 1, pumper());
	pump_until_clients(costly_peers + 1);
	web_test::RawClient &tool = *clients[costly_peers];
	// Some 9 MiB of tree each: two do not fit in an update.
	const std::string costly = web_test::client_frame(
		websocket::TEXT, "{\"type\":\"echo\",\"v\":[" + one_member_objects(6000) + "]}");
	const std::string command = web_test::client_frame(websocket::TEXT, "{type = \"echo\" done = true}");
	std::vector<size_t> answered(costly_peers, 0);
	// Each costly peer has two lists waiting at all times: one more for every answer (a list's and its
	// command's).
	for (int k = 0; k < costly_peers; ++k) {
		clients[k]->send(costly + command + costly + command);
		pump();
	}
	auto keep_sending = [&] {
		for (int k = 0; k < costly_peers; ++k) {
			clients[k]->poll();
			size_t echoes = 0;
			for (const Received &r : received)
				echoes += r.client == uint32_t(k + 1);
			for (; answered[k] + 2 <= echoes; answered[k] += 2)
				clients[k]->send(costly + command);
		}
	};
	// Every costly peer answered once: each has told what its messages cost.
	for (int i = 0; i < 200; ++i) {
		pump();
		keep_sending();
		if (std::count(answered.begin(), answered.end(), size_t(0)) == 0)
			break;
	}
	ASSERT_EQ(0, std::count(answered.begin(), answered.end(), size_t(0)));
	std::vector<double> updates, seconds;
	for (int ping = 0; ping < 5; ++ping) {
		const std::string marker = "ping " + std::to_string(ping) + ";";
		const auto start = std::chrono::steady_clock::now();
		tool.send(web_test::client_frame(websocket::TEXT, "{type = \"echo\" marker = \"" + marker + "\"}"));
		int n = 0;
		while (n < 100 && tool.received().find(marker) == std::string::npos) {
			pump();
			keep_sending();
			tool.poll();
			++n;
		}
		ASSERT_NE(std::string::npos, tool.received().find(marker)) << "ping " << ping << " is answered";
		updates.push_back(n);
		seconds.push_back(seconds_since(start));
	}
	RecordProperty("median_round_trip_ms", int(median(seconds) * 1000));
	std::printf("a tool beside %d costly peers: median round trip %.0f ms, %.0f updates\n", costly_peers,
		median(seconds) * 1000, median(updates));
	// An update may leave an answer to the next when handing on a costly echo took its time (as it
	// does under sanitizers); waiting for the costly peers' turns takes ten or more.
	EXPECT_LE(median(updates), 5) << "the tool waits for no costly peer's turn";
	EXPECT_LE(*std::max_element(updates.begin(), updates.end()), 8);
	for (int k = 0; k < costly_peers; ++k)
		EXPECT_FALSE(clients[k]->closed());
}

// Bytes the client sent that its system has not passed to the server's yet.
int unsent(web_test::RawClient &client)
{
	int n = 0;
	EXPECT_EQ(ioctl(client.socket._socket, SIOCOUTQNSD, &n), 0);
	return n;
}

// A tool sends lists of ids just under what a message may take, each once the one before had an
// update's worth of the others' messages after it (its share), beside 1 and beside 30 peers sending
// 64-byte messages back to back until the tool is done. Once the server's system holds all of a
// list (the web server takes it in whole at its next pass), the list is read after at most about
// one cheap message of each peer (it starts where the scale stands, and the next turn by start is
// its), not after the cheap peers' messages of an update or more (as turns by end alone would have
// it). Cheap messages handled are counted, not time.
TEST_F(ConsoleServerTest,
	a_costly_tool_beside_peers_sending_cheap_messages_back_to_back_has_every_message_answered)
{
	struct Counts
	{
		ConsoleServer *server;
		// Read by the cheap peers' writers, which keep a bounded lead.
		std::atomic<uint32_t> cheap{0};
		// The cheap messages handled when each list was, and those sent whole by then.
		std::vector<uint32_t> cheap_at_list;
		const std::atomic<uint32_t> *sent = nullptr;
		std::vector<uint32_t> sent_at_list;
	} counts{server, {0}, {}, nullptr, {}};
	server->hook_receiver(
		"cheap", &counts, [](void *user_data, uint32_t, DynamicConfigValue &, const char *, uint32_t) {
			++static_cast<Counts *>(user_data)->cheap;
		});
	server->hook_receiver(
		"big", &counts, [](void *user_data, uint32_t client, DynamicConfigValue &, const char *, uint32_t) {
			Counts &c = *static_cast<Counts *>(user_data);
			c.cheap_at_list.push_back(c.cheap);
			c.sent_at_list.push_back(*c.sent);
			c.server->send_raw("list taken", 10, nullptr, 0, false, int(client));
		});
	// 64 bytes with its header and mask.
	const std::string cheap =
		web_test::client_frame(websocket::TEXT, "{type = \"cheap\" pad = \"" + std::string(33, 'x') + "\"}");
	ASSERT_EQ(cheap.size(), 64u);
	const std::string list = web_test::client_frame(websocket::TEXT, array_message(one_member_objects(9000)));
	constexpr int LISTS = 3;
	for (const uint32_t cheap_peers : {1u, 30u}) {
		counts.cheap = 0;
		counts.cheap_at_list.clear();
		counts.sent_at_list.clear();
		auto peers = open_raw_clients(port, int(cheap_peers) + 1, pumper());
		pump_until_clients(cheap_peers + 1);
		web_test::RawClient &tool = *peers.back();
		// The cheap peers send until the tool is done; their messages sent are counted.
		test_support::CheapSenders senders;
		counts.sent = &senders.sent;
		test_support::start_cheap_senders(
			senders, cheap_peers,
			[&](uint32_t i, const std::string &bytes) {
				peers[i]->send(bytes);
				return !peers[i]->closed();
			},
			cheap, counts.cheap);
		// The cheap peers are under way when the tool sends.
		test_support::wait_for_cheap_senders(senders, pumper());
		for (int i = 0; i < 4000 && counts.cheap < 256; ++i)
			pump();
		std::vector<uint32_t> cheap_before;
		for (int i = 0; i < LISTS && counts.cheap >= 256; ++i) {
			const size_t answers = counts.cheap_at_list.size();
			std::atomic<bool> sent{false};
			std::thread sending([&] {
				tool.send(list);
				sent = true;
			});
			bool seen_sent = false;
			for (int u = 0; u < 40000 && counts.cheap_at_list.size() == answers; ++u) {
				if (!seen_sent && sent && unsent(tool) == 0) {
					seen_sent = true;
					cheap_before.push_back(counts.cheap);
				}
				pump();
			}
			sending.join();
			if (counts.cheap_at_list.size() == answers)
				break;
			if (!seen_sent)
				cheap_before.push_back(counts.cheap_at_list.back());
			// The tool asks for no more than its share: the next list comes once the scale has moved
			// an update's worth past this one (64 cheap messages of each peer).
			const uint32_t share = counts.cheap_at_list.back() + 64 * cheap_peers;
			for (int u = 0; u < 40000 && counts.cheap < share; ++u)
				pump();
		}
		const uint32_t total = test_support::stop_cheap_senders(senders, pumper());
		for (int i = 0; i < 40000 && counts.cheap < total; ++i)
			pump();
		const uint32_t bound = 2 * cheap_peers + 4;
		test_support::expect_lists_among_cheap(cheap_peers, size_t(LISTS), cheap_before, counts.cheap_at_list,
			counts.sent_at_list, bound, total, counts.cheap);
		for (auto &p : peers)
			p->reset();
		pump_until_clients(0);
	}
}

// A tool sends lists of 9,000 ids back to back, each as soon as the one before is read (more than
// its share), beside 4 peers that flood pairs of messages: 32 KiB refused early in its reading
// (2,057 arrays nested at its start) and a cheap one that counts the pair. A refusal is charged at
// least its estimate, so once the tool's list is whole in the server it waits for about an update's
// worth of each flooder's pairs (8 of them), not for the 32 a refusal charged only what its reading
// measured would let by. Pairs handled are counted, not time.
TEST_F(ConsoleServerTest, a_costly_tool_beside_peers_flooding_refused_messages_waits_for_their_share_only)
{
	struct Counts
	{
		ConsoleServer *server;
		std::atomic<uint32_t> pairs{0};
		// The pairs handled when each list was, and the tool's id.
		std::vector<uint32_t> pairs_at_list;
		uint32_t tool = 0;
	} counts{server, {0}, {}, 0};
	server->hook_receiver(
		"cheap", &counts, [](void *user_data, uint32_t, DynamicConfigValue &, const char *, uint32_t) {
			++static_cast<Counts *>(user_data)->pairs;
		});
	server->hook_receiver(
		"big", &counts, [](void *user_data, uint32_t client, DynamicConfigValue &, const char *, uint32_t) {
			Counts &c = *static_cast<Counts *>(user_data);
			c.pairs_at_list.push_back(c.pairs);
			c.tool = client;
			c.server->send_raw("list taken", 10, nullptr, 0, false, int(client));
		});
	const std::string deep = "{type = \"deep\" v = " + std::string(2057, '[') + std::string(2057, ']');
	const std::string refused = web_test::client_frame(
		websocket::TEXT, deep + " pad = \"" + std::string(32768 - deep.size(), 'x') + "\"}");
	const std::string pair = refused +
		web_test::client_frame(websocket::TEXT, "{type = \"cheap\" pad = \"" + std::string(33, 'x') + "\"}");
	const std::string list = web_test::client_frame(websocket::TEXT, array_message(one_member_objects(9000)));
	// What the order charges a pair, and the pairs of a flooder an update's worth takes.
	const peer_order::UpdateBudget budget = {console_message::UPDATE_BUDGET, 64};
	const uint64_t pair_charge = peer_order::estimate(budget, refused.size()) + peer_order::charge(budget, 0);
	const uint32_t share = uint32_t((peer_order::UPDATE + pair_charge - 1) / pair_charge);
	ASSERT_LE(share, 10u) << "a refusal's estimate is well above a message's share";
	constexpr uint32_t FLOODERS = 4;
	constexpr int ROUNDS = 3;
	auto peers = open_raw_clients(port, int(FLOODERS) + 1, pumper());
	pump_until_clients(FLOODERS + 1);
	web_test::RawClient &tool = *peers.back();
	testing::internal::CaptureStdout();
	// The flooders keep some 48 pairs each on the way (several updates' worth, so none runs dry),
	// never so many that the server refuses them unread.
	std::atomic<bool> stop{false};
	std::atomic<uint32_t> sent{0};
	std::atomic<uint32_t> done{0};
	std::vector<std::thread> flooders;
	for (uint32_t k = 0; k < FLOODERS; ++k)
		flooders.emplace_back([&, k] {
			const std::string chunk = pair + pair + pair + pair;
			while (!stop && !peers[k]->closed()) {
				if (sent - counts.pairs >= 48 * FLOODERS) {
					std::this_thread::sleep_for(std::chrono::milliseconds(1));
					continue;
				}
				peers[k]->send(chunk);
				sent += 4;
			}
			++done;
		});
	for (int i = 0; i < 4000 && counts.pairs < 4 * FLOODERS; ++i)
		pump();
	// Two lists in one send: once both are whole in the server and the first is read, the second
	// starts an update past it, and waits for the flooders to be charged as much. A round whose first
	// list was read before the send was done shows nothing of that wait: it is sent again, a few
	// times at most.
	std::vector<uint32_t> waited;
	for (int round = 0; waited.size() < size_t(ROUNDS) && round < 4 * ROUNDS; ++round) {
		const size_t answers = counts.pairs_at_list.size();
		std::atomic<bool> lists_sent{false};
		std::thread sending([&] {
			tool.send(list + list);
			lists_sent = true;
		});
		bool whole_before_first = false;
		for (int u = 0; u < 40000 && counts.pairs_at_list.size() < answers + 2; ++u) {
			if (!whole_before_first && counts.pairs_at_list.size() == answers && lists_sent &&
				unsent(tool) == 0)
				whole_before_first = true;
			pump();
		}
		sending.join();
		ASSERT_EQ(counts.pairs_at_list.size(), answers + 2) << "both lists of round " << round << " are read";
		if (whole_before_first)
			waited.push_back(counts.pairs_at_list[answers + 1] - counts.pairs_at_list[answers]);
	}
	stop = true;
	for (int i = 0; i < 40000 && done < FLOODERS; ++i)
		pump();
	for (std::thread &f : flooders)
		f.join();
	const std::vector<std::string> warnings = parse_warnings(testing::internal::GetCapturedStdout());
	ASSERT_EQ(waited.size(), size_t(ROUNDS)) << "rounds whose lists were whole before the first was read";
	// An update's worth of each flooder's pairs, and a turn or two of each.
	const uint32_t bound = FLOODERS * (share + 2) + 4;
	for (size_t i = 0; i < waited.size(); ++i) {
		EXPECT_LE(waited[i], bound) << "round " << i;
		std::printf("[ figures  ] second list of round %zu read after %u pairs of the flooders (bound %u)\n",
			i, waited[i], bound);
	}
	EXPECT_EQ(0u, warnings_of(warnings, counts.tool).size()) << "nothing of the tool's is refused";
	EXPECT_FALSE(warnings.empty()) << "the flooders' messages are refused";
	for (auto &p : peers)
		p->reset();
	pump_until_clients(0);
}

// 30 peers flood 4 KB messages of 2,057 nested arrays, each refused as too deep, as fast as their
// sockets take them. A peer is held once an update's worth of its messages waits, so over a run of
// updates the web server decodes no more than the console reads (64 an update) and what may wait of
// each (its update's worth and one update's budget of the web server): not 64 of every flooder in
// every update. None is refused unread for its speed, and a tool's message beside them is answered
// in the update it comes or the next. Frames decoded are counted through a hook on the console's
// path, not time.
TEST_F(ConsoleServerTest, thirty_flooders_of_refused_messages_have_no_more_decoded_than_the_console_reads)
{
	struct Decoded
	{
		uint64_t frames = 0;
	} decoded;
	server->hook_websocket(
		&decoded, IdString64("/"), [](void *user_data, const WebSocketEvent &e, WebServer &) {
			if (e.event == WebSocketEventType::TEXT || e.event == WebSocketEventType::BINARY)
				++static_cast<Decoded *>(user_data)->frames;
		});
	server->hook_receiver("echo", this, echo);
	constexpr uint32_t FLOODERS = 30;
	constexpr uint32_t MESSAGES_PER_UPDATE = 64;
	auto peers = open_raw_clients(port, int(FLOODERS) + 1, pumper());
	pump_until_clients(FLOODERS + 1);
	web_test::RawClient &tool = *peers.back();
	const std::string deep = web_test::client_frame(
		websocket::TEXT, "{\"type\":\"deep\",\"v\":" + std::string(2057, '[') + std::string(2057, ']') + "}");
	const std::string block = repeated(deep, 16);
	testing::internal::CaptureStdout();
	// Each flooder sends what its socket takes, whole frames at a time, until the test is done.
	std::atomic<bool> stop{false};
	std::atomic<uint64_t> sent{0};
	std::thread flooding([&] {
		std::vector<size_t> at(FLOODERS, 0);
		while (!stop) {
			bool any = false;
			for (uint32_t k = 0; k < FLOODERS; ++k) {
				const int32_t n = peers[k]->socket.send(block.data() + at[k], uint32_t(block.size() - at[k]));
				if (n <= 0)
					continue;
				any = true;
				sent += uint64_t(n);
				at[k] = (at[k] + size_t(n)) % block.size();
			}
			if (!any)
				std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
	});
	// The flooders are under way, every one of them decoded once.
	for (int i = 0; i < 4000 && decoded.frames < FLOODERS * MESSAGES_PER_UPDATE; ++i)
		pump();
	const uint64_t decoded_before = decoded.frames;
	const uint64_t sent_before = sent;
	constexpr uint32_t UPDATES = 100;
	for (uint32_t u = 0; u < UPDATES; ++u)
		pump();
	const uint64_t decoded_during = decoded.frames - decoded_before;
	const uint64_t sent_during = (sent - sent_before) / deep.size();
	const size_t echoes = received.size();
	const int updates = updates_to_echo(tool, "beside them");
	stop = true;
	flooding.join();
	const std::string printed = testing::internal::GetCapturedStdout();
	// What the console reads, and at most two updates' worth waiting of each flooder.
	const uint64_t bound = uint64_t(UPDATES) * MESSAGES_PER_UPDATE + FLOODERS * 2 * MESSAGES_PER_UPDATE;
	EXPECT_LE(decoded_during, bound) << "frames decoded in " << UPDATES << " updates";
	std::printf("[ figures  ] %llu frames decoded in %u updates (bound %llu); the flooders sent %llu\n",
		static_cast<unsigned long long>(decoded_during), UPDATES, static_cast<unsigned long long>(bound),
		static_cast<unsigned long long>(sent_during));
	ASSERT_EQ(echoes + 1, received.size()) << "the tool is answered";
	EXPECT_LE(updates, 2) << "updates the tool's message waited";
	EXPECT_EQ(std::string::npos, printed.find("too much unread input"))
		<< "the flooders are held, not refused unread";
	EXPECT_FALSE(parse_warnings(printed).empty()) << "the flooders' messages are refused as too deep";
	server->unhook_websocket(&decoded);
	for (auto &p : peers)
		p->reset();
	pump_until_clients(0);
}

// A tool sends lists of 9,000 ids one after the other beside 4 and beside 30 peers that each
// connect, send such a list and close, again and again (so that as many lists always wait, each of
// a newcomer). Once the tool's send is done, each of its lists is read after at most a few of
// theirs, those of the updates that take in the rest of it, not after all that keep coming:
// newcomers queue as one peer and the scale moves as they are taken. Their lists still wait when
// the tool's is read. Lists read are counted, not time.
TEST_F(ConsoleServerTest, a_costly_tool_beside_peers_that_connect_send_a_list_and_close_has_every_list_read)
{
	struct Counts
	{
		std::atomic<uint32_t> newcomers{0};
		// The newcomers' lists read when each of the tool's was, and how many were still waiting.
		std::vector<uint32_t> newcomers_at_list;
		std::vector<int64_t> waiting_at_list;
		const test_support::ReconnectingSenders *senders = nullptr;
		// The newcomers' lists handled before the senders started.
		uint32_t base = 0;
		uint32_t hellos = 0;
	} counts;
	server->hook_receiver(
		"hello", &counts, [](void *user_data, uint32_t, DynamicConfigValue &, const char *, uint32_t) {
			++static_cast<Counts *>(user_data)->hellos;
		});
	server->hook_receiver(
		"again", &counts, [](void *user_data, uint32_t, DynamicConfigValue &, const char *, uint32_t) {
			++static_cast<Counts *>(user_data)->newcomers;
		});
	server->hook_receiver(
		"big", &counts, [](void *user_data, uint32_t, DynamicConfigValue &, const char *, uint32_t) {
			Counts &c = *static_cast<Counts *>(user_data);
			c.newcomers_at_list.push_back(c.newcomers);
			c.waiting_at_list.push_back(int64_t(c.senders->sent()) - int64_t(c.newcomers - c.base));
		});
	const std::string ids = one_member_objects(9000);
	const std::string tools_list = web_test::client_frame(websocket::TEXT, array_message(ids));
	const std::string list = web_test::client_frame(websocket::TEXT, "{type = \"again\" v = [" + ids + "]}");
	// The updates that take in what the system holds of the list once it is sent (the web server
	// reads 512 KiB of a client a pass), and the one under way.
	const uint32_t bound = 2 * 3 + 4;
	constexpr size_t LISTS = 3;
	for (const uint32_t peers : {4u, 30u}) {
		SCOPED_TRACE(std::to_string(peers) + " reconnecting peers");
		counts.newcomers = 0;
		counts.newcomers_at_list.clear();
		counts.waiting_at_list.clear();
		auto clients = open_raw_clients(port, 1, pumper());
		pump_until_clients(1);
		web_test::RawClient &tool = *clients[0];
		// The tool has said hello: a newcomer's first list would wait in the newcomers' line.
		const uint32_t hellos = counts.hellos;
		tool.send(web_test::client_frame(websocket::TEXT, "{type = \"hello\"}"));
		for (int i = 0; i < 2000 && counts.hellos == hellos; ++i)
			pump();
		ASSERT_EQ(counts.hellos, hellos + 1);
		auto senders = std::make_unique<test_support::ReconnectingSenders>(
			uint16_t(port), peers, list, counts.newcomers, web_test::upgrade_request());
		counts.base = counts.newcomers;
		counts.senders = senders.get();
		// They are under way when the tool sends (each connects and upgrades in turn): the wait goes
		// on while lists are sent or handled.
		test_support::update_until_done_or_idle([&] { return counts.newcomers >= peers; }, pumper(),
			[&] { return uint64_t(counts.newcomers) * 1099511628211u + senders->sent(); }, IDLE_PUMPS);
		ASSERT_GE(counts.newcomers, peers)
			<< senders->sent() << " sent, " << server->client_count() << " clients";
		std::vector<uint32_t> before;
		// A list handled while no newcomer had one waiting shows nothing of the order (a loaded
		// machine may starve the senders): it is sent again, a few times at most.
		size_t shown = 0;
		for (size_t i = 0; shown < LISTS && i < 4 * LISTS; ++i) {
			std::atomic<bool> sent{false};
			std::thread sending([&] {
				tool.send(tools_list);
				sent = true;
			});
			// Past a few times the bound the tool is taken never to be read.
			for (int u = 0; u < 40000 && counts.newcomers_at_list.size() == i &&
				 !(before.size() > i && counts.newcomers > before[i] + 4 * bound);
				 ++u) {
				if (before.size() == i && sent)
					before.push_back(counts.newcomers);
				pump();
			}
			// Ends a send under way when the list was not read.
			if (counts.newcomers_at_list.size() == i)
				tool.reset();
			sending.join();
			// The list was handled before the sending thread said it had sent: counted from there.
			if (before.size() == i && counts.newcomers_at_list.size() > i)
				before.push_back(counts.newcomers_at_list[i]);
			ASSERT_EQ(counts.newcomers_at_list.size(), i + 1)
				<< "the tool's list " << i << " was not read after "
				<< (before.size() > i ? counts.newcomers - before[i] : 0) << " of the newcomers'";
			if (counts.waiting_at_list[i] <= 0)
				continue;
			++shown;
			EXPECT_LE(counts.newcomers_at_list[i] - before[i], bound) << "list " << i;
			std::printf("[ figures  ] %u reconnecting peers: list %zu read after %u of theirs (bound %u)\n",
				peers, i, counts.newcomers_at_list[i] - before[i], bound);
		}
		EXPECT_EQ(shown, LISTS) << "lists handled while the newcomers had lists waiting";
		senders.reset();
		counts.senders = nullptr;
		tool.reset();
		pump_until_clients(0);
	}
}

// Peers that connected before a tool each send `theirs` (a message of type "go") and close; once
// the console knows they have gone, the tool sends `tools` (of type "big") as its first message.
// How many of theirs were read before it, of how many waiting when it sent; every one of theirs is
// read after. Lists read are counted, not time.
struct ListsBeforeTool
{
	uint32_t read;
	uint32_t waiting;
};
ListsBeforeTool lists_read_before_a_tools(
	ConsoleServerTest &t, const std::string &theirs, const std::string &tools)
{
	struct Counts
	{
		uint32_t gone = 0;
		std::vector<uint32_t> gone_at_tool;
	} counts;
	t.server->hook_receiver(
		"go", &counts, [](void *user_data, uint32_t, DynamicConfigValue &, const char *, uint32_t) {
			++static_cast<Counts *>(user_data)->gone;
		});
	t.server->hook_receiver(
		"big", &counts, [](void *user_data, uint32_t, DynamicConfigValue &, const char *, uint32_t) {
			Counts &c = *static_cast<Counts *>(user_data);
			c.gone_at_tool.push_back(c.gone);
		});
	constexpr uint32_t PEERS = 30;
	auto clients = open_raw_clients(t.port, PEERS + 1, t.pumper());
	t.pump_until_clients(PEERS + 1);
	for (uint32_t k = 0; k < PEERS; ++k) {
		t.send_pumping(*clients[k], theirs);
		clients[k]->finish_sending();
	}
	t.pump_until_clients(1);
	// An update reads about one of these lists: most still wait.
	EXPECT_LE(counts.gone, PEERS / 2) << "lists read before the tool sent";
	web_test::RawClient &tool = *clients[PEERS];
	t.send_pumping(tool, tools);
	const uint32_t before = counts.gone;
	for (uint32_t i = 0; i < IDLE_PUMPS && counts.gone_at_tool.empty(); ++i)
		t.pump();
	EXPECT_EQ(counts.gone_at_tool.size(), 1u) << "the tool's list was read";
	const ListsBeforeTool result = {
		counts.gone_at_tool.empty() ? PEERS : counts.gone_at_tool[0] - before, PEERS - before};
	std::printf("[ figures  ] the tool's list read after %u of the %u lists of peers gone waiting\n",
		result.read, result.waiting);
	for (uint32_t i = 0; i < IDLE_PUMPS && counts.gone < PEERS; ++i)
		t.pump();
	EXPECT_EQ(counts.gone, PEERS) << "the lists of peers gone are read";
	tool.reset();
	t.pump_until_clients(0);
	t.server->unhook_receiver("go");
	t.server->unhook_receiver("big");
	return result;
}

// Lists of 9,000 ids, theirs a byte shorter than the tool's (not expected to end first): the tool's
// is read after at most a few of theirs (a turn by start by connection order comes once in four),
// not after the backlog of peers nobody waits for an answer from (by the order of connection and of
// arrival alone it waited for every one).
TEST_F(ConsoleServerTest, a_tools_first_list_goes_before_the_lists_of_peers_that_sent_and_closed)
{
	const std::string ids = one_member_objects(9000);
	const ListsBeforeTool lists = lists_read_before_a_tools(*this,
		web_test::client_frame(websocket::TEXT, "{type = \"go\" v = [" + ids + "]}"),
		web_test::client_frame(websocket::TEXT, array_message(ids)));
	EXPECT_LE(lists.read, 4u) << "of " << lists.waiting;
}

// Their lists of 7,500 ids, expected to fit what an update has left after one of theirs, each cost
// more, so every update reads one and cuts the next short. The tool's first list (9,000 ids, not
// expected to fit there) is read after a few of theirs: while a list cut short spent its turn (or
// a turn by start gave way to every list cut short after it), it waited for all of them.
TEST_F(ConsoleServerTest, a_tools_first_list_is_not_held_by_lists_that_look_as_if_they_fit)
{
	const ListsBeforeTool lists = lists_read_before_a_tools(*this,
		web_test::client_frame(websocket::TEXT, "{type = \"go\" v = [" + one_member_objects(7500) + "]}"),
		web_test::client_frame(websocket::TEXT, array_message(one_member_objects(9000))));
	EXPECT_LE(lists.read, 10u) << "of " << lists.waiting;
}

// An update whose reading takes longer than the time it may spend handing messages on (a hook that
// takes its time, a costly message read) still hands on the messages it read: the time of handing
// on counts from the end of the reading. Counted in the updates that hand them on, not in time.
TEST_F(ConsoleServerTest, an_update_that_takes_long_reading_still_hands_on_what_it_read)
{
	std::vector<std::string> handed;
	server->hook_receiver(
		"m", &handed, [](void *user_data, uint32_t, DynamicConfigValue &message, const char *, uint32_t) {
			static_cast<std::vector<std::string> *>(user_data)->push_back(message["n"].to_string_unsafe());
		});
	// A tool's hook on the console's own path that takes 0.15 s over the first message it sees.
	struct Slow
	{
		bool slept = false;
	} slow;
	server->hook_websocket(
		&slow, IdString64("/"), [](void *user_data, const WebSocketEvent &event, WebServer &) {
			Slow &s = *static_cast<Slow *>(user_data);
			if (event.event == WebSocketEventType::TEXT && !s.slept) {
				s.slept = true;
				std::this_thread::sleep_for(std::chrono::milliseconds(150));
			}
		});
	auto clients = open_raw_clients(port, 1, pumper());
	pump_until_clients(1);
	std::string three;
	for (const char *n : {"1", "2", "3"})
		three += web_test::client_frame(websocket::TEXT, std::string("{type = \"m\" n = \"") + n + "\"}");
	clients[0]->send(three);
	size_t in_the_slow_update = 0;
	for (int i = 0; i < 4000 && handed.size() < 3; ++i) {
		const bool slept = slow.slept;
		pump();
		if (!slept && slow.slept)
			in_the_slow_update = handed.size();
	}
	ASSERT_TRUE(slow.slept);
	EXPECT_EQ(handed, (std::vector<std::string>{"1", "2", "3"}));
	EXPECT_EQ(in_the_slow_update, 3u) << "the update that read them handed them all on";
}

// A host that logs what it handles: a log call while a receiver runs sends the line and takes new
// connections, but reads no peer's next message, which waits for the next update.
TEST_F(ConsoleServerTest, a_log_call_while_a_message_is_handled_reads_no_next_message)
{
	struct Host
	{
		ConsoleServerTest *test;
		web_test::RawClient *other;
		int events_after = -1;
	} host{this, nullptr};
	auto handle = [](void *user_data, uint32_t client, DynamicConfigValue &message, const char *, uint32_t) {
		Host &h = *static_cast<Host *>(user_data);
		h.test->received.push_back({client, client, "first", ""});
		// The other peer's message is in the host's socket before the log call.
		h.other->send(web_test::client_frame(websocket::TEXT, "{type = \"echo\" marker = \"second\"}"));
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
		logging::info("host", "handling the first message");
		(void)message;
	};
	server->hook_receiver("echo", this, echo);
	server->hook_receiver("first", &host, handle);
	auto clients = open_raw_clients(port, 2, pumper());
	pump_until_clients(2);
	host.other = clients[1].get();
	testing::internal::CaptureStdout();
	clients[0]->send(web_test::client_frame(websocket::TEXT, "{type = \"first\"}"));
	for (int i = 0; i < 400 && received.empty(); ++i)
		pump();
	ASSERT_EQ(1u, received.size());
	WebSocketEvent events[8];
	EXPECT_EQ(0, server->web_server()->websocket_events(ALL_CLIENTS, ALL_CLIENTS, all_requests_id, events, 8))
		<< "the log call took in the next message";
	for (int i = 0; i < 400 && received.size() < 2; ++i)
		pump();
	testing::internal::GetCapturedStdout();
	ASSERT_EQ(2u, received.size()) << "the next message comes in the next update";
	EXPECT_EQ(2u, received[1].client);
	for (int i = 0; i < 400 && clients[0]->received().find("handling the first message") == std::string::npos;
		 ++i) {
		pump();
		clients[0]->poll();
	}
	EXPECT_NE(std::string::npos, clients[0]->received().find("handling the first message"))
		<< "the line went out";
}

// A receiver that takes long over each message: an update hands on what its time allows, and the
// rest in the next updates, in order, none lost.
TEST_F(ConsoleServerTest, a_slow_receiver_has_the_queue_handed_on_over_several_updates)
{
	auto slow = [](void *user_data, uint32_t, DynamicConfigValue &message, const char *, uint32_t) {
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
		static_cast<ConsoleServerTest *>(user_data)->units.push_back(units_of(message));
	};
	server->hook_receiver("slow", this, slow);
	auto clients = open_raw_clients(port, 1, pumper());
	pump_until_clients(1);
	std::string frames;
	for (int i = 1; i <= 30; ++i)
		frames +=
			web_test::client_frame(websocket::TEXT, "{type = \"slow\" v = \"" + std::string(i, 'v') + "\"}");
	clients[0]->send(frames);
	std::vector<size_t> per_update;
	for (int i = 0; i < 400 && units.size() < 30; ++i) {
		const size_t before = units.size();
		pump();
		if (units.size() > before)
			per_update.push_back(units.size() - before);
	}
	ASSERT_EQ(30u, units.size());
	for (size_t i = 0; i < units.size(); ++i)
		EXPECT_EQ(i + 1, units[i]);
	EXPECT_LE(*std::max_element(per_update.begin(), per_update.end()), 10u) << "0.1 s of 20 ms handlings";
	EXPECT_GE(per_update.size(), 3u);
}

// Four peers keep sending messages of 32 KiB that the host logs as it handles them (each line goes to
// all four): every update stays within its allowance and the host within its bounds.
TEST_F(ConsoleServerTest, a_host_logging_what_it_handles_stays_bounded)
{
	std::atomic<int> handled{0};
	auto log_it = [](void *user_data, uint32_t, DynamicConfigValue &message, const char *, uint32_t) {
		const DynamicConfigValue *v = message.find("v");
		logging::info("host", v && v->is_string() ? v->to_string_unsafe() : "");
		++*static_cast<std::atomic<int> *>(user_data);
	};
	server->hook_receiver("log", &handled, log_it);
	const int peers = 4;
	auto clients = open_raw_clients(port, peers, pumper());
	pump_until_clients(peers);
	const std::string frame = web_test::client_frame(
		websocket::TEXT, "{type = \"log\" v = \"" + std::string(32u << 10, 'm') + "\"}");
	const uint64_t before = console_memory();
	std::atomic<bool> stop{false};
	std::atomic<int> stopped{0};
	std::vector<std::thread> sending;
	for (auto &c : clients) {
		web_test::RawClient *peer = c.get();
		sending.emplace_back([&, peer] {
			while (!stop) {
				peer->send(frame + frame + frame + frame);
				peer->poll();
			}
			++stopped;
		});
	}
	testing::internal::CaptureStdout();
	double worst = 0;
	uint64_t most = 0;
	const auto start = std::chrono::steady_clock::now();
	while (seconds_since(start) < 1.5) {
		server->wait(0.005f);
		const auto update = std::chrono::steady_clock::now();
		server->update_and_dispatch();
		worst = std::max(worst, seconds_since(update));
		most = std::max(most, console_memory());
	}
	stop = true;
	// The senders' last messages are read while they finish.
	while (stopped < peers)
		pump();
	for (std::thread &t : sending)
		t.join();
	testing::internal::GetCapturedStdout();
	RecordProperty("worst_update_ms", int(worst * 1000));
	RecordProperty("growth_mib", int((most - before) >> 20));
	std::printf("a host logging what it handles: %d messages, worst update %.0f ms, grown %.0f MiB\n",
		handled.load(), worst * 1000, double(most - before) / (1 << 20));
	EXPECT_GT(handled.load(), 0);
	EXPECT_LT(most - before, uint64_t(160) << 20);
	// Within the goal of a quarter of a second on a quiet machine; a loaded one and sanitizers take more.
	EXPECT_LT(worst, 2.0);
}

// Sixty-four tools that take none of their lines while the host sends short lines: what waits for
// them is held within one bound, whatever their number (a line's place in each tool's ring counts as
// well as its bytes), and the tools holding the most go.
TEST_F(ConsoleServerTest, sixty_four_slow_tools_grow_the_host_within_one_bound)
{
	const int tools = 64;
	auto clients = open_raw_clients(port, tools, pumper(), 4096);
	pump_until_clients(tools);
	const uint64_t before = console_memory();
	uint64_t most = before;
	DynamicConfigValue line(memory_globals::default_allocator());
	line["type"] = "message";
	line["system"] = "host";
	// A short line: it takes less room than its places in 64 rings.
	line["message"] = std::string(600, 'l').c_str();
	int sent = 0;
	while (sent < 400000 && server->client_count() == uint32_t(tools) && most - before < (256u << 20) + 1) {
		for (int i = 0; i < 512; ++i, ++sent)
			server->send(line, -1);
		server->update_and_dispatch();
		most = std::max(most, console_memory());
	}
	std::printf("%d slow tools: %d lines, grown %.0f MiB, %u tools kept\n", tools, sent,
		double(most - before) / (1 << 20), server->client_count());
	RecordProperty("growth_mib", int((most - before) >> 20));
	EXPECT_LT(server->client_count(), uint32_t(tools)) << "the bound acted";
	EXPECT_LT(most - before, uint64_t(192) << 20);
}

TEST_F(ConsoleServerTest, a_message_larger_than_a_client_may_hold_goes_to_no_client_and_the_client_stays)
{
	server->hook_receiver("echo", this, echo);
	auto clients = open_raw_clients(port, 1, pumper());
	pump_until_clients(1);
	web_test::RawClient &peer = *clients[0];
	// Every control byte goes out as six: the echo would be 12 MiB, beyond the 8 MiB a client may
	// leave unread.
	send_in_pieces(peer,
		web_test::client_frame(
			websocket::TEXT, "{type = \"echo\" v = \"" + std::string(2u << 20, '\x01') + "\"}"));
	peer.send(web_test::client_frame(websocket::TEXT, "{type = \"echo\" marker = \"still here\"}"));
	for (int i = 0; i < 4000 && peer.received().find("still here") == std::string::npos && !peer.closed();
		 ++i) {
		pump();
		peer.poll();
	}
	ASSERT_EQ(2u, received.size());
	EXPECT_FALSE(peer.closed());
	EXPECT_NE(std::string::npos, peer.received().find("still here"));
	EXPECT_EQ(std::string::npos, peer.received().find("\\u0001")) << "no piece of the large echo went out";
}

TEST_F(ConsoleServerTest, misuse_is_fatal)
{
	server->hook_receiver("x", this, record);
	// Each dying child first takes the server out of the instance's place, so that its crash report
	// neither waits for a console client nor flushes to one.
	auto alone = [] { ConsoleServer::replace_instance(nullptr); };
	EXPECT_DEATH((alone(), server->hook_receiver("x", this, record)), "Receiver already hooked `x`");
	const char data[] = "d";
	EXPECT_DEATH((alone(), server->send_with_binary_data("f", data, 0, -1)), "len != 0");
	EXPECT_DEATH((alone(), server->send_with_binary_data("", data, 1, -1)), "file_name\\[0\\] != '\\\\0'");
	EXPECT_DEATH((alone(), server->hook_http(this, std::string(128, 'p').c_str(), nullptr)),
		"strlen\\(prefix\\) < HTTP_REQUEST_PREFIX_MAX_LENGTH");
}

} // namespace
} // namespace gorvane
