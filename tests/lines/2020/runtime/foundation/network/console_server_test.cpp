#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/config/json_writer.h"
#include "foundation/config/simplified_json_parser.h"
#include "foundation/error/logging.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/network/console_frame.h"
#include "foundation/network/console_server.h"
#include "support/big_endian.h"
#include "support/counting_allocator.h"
#include "support/memory_globals_fixture.h"
#include "test_support/cheap_senders.h"
#include "test_support/lists_among_cheap.h"
#include "test_support/loopback_tool.h"
#include "test_support/order_of_appearance.h"
#include "test_support/sanitized_build.h"
#include "test_support/side_by_side.h"
#include "test_support/slow_loopback.h"
#include "test_support/updates_until.h"

using gorvane::ConsoleServer;
using gorvane::DynamicConfigValue;

namespace gorvane_test {
namespace {

std::string text_frame(const std::string &text)
{
	std::string padded = text;
	while (padded.size() % 4)
		padded += '\0';
	return be32(0) + be32(uint32_t(padded.size())) + padded;
}

// A test that could hang ends by SIGALRM instead.
struct Alarm
{
	explicit Alarm(unsigned seconds) { alarm(seconds); }
	~Alarm() { alarm(0); }
};

// What the server holds of one client, folded into `fold`: bytes read, frames cut, output sent or
// held, messages refused.
uint64_t fold_client(uint64_t fold, const ConsoleServer::Client &c)
{
	for (const uint64_t v : {uint64_t(c.input.size()), uint64_t(c.input_at), uint64_t(c.output.ready_size()),
			 c.spill_bytes, uint64_t(c.spill_first), uint64_t(c.bad_messages)})
		fold = fold * 1099511628211u + v;
	return fold;
}

// What the server holds of its clients, folded into one number: any change is an event of a wait (a
// connection taken or let go, bytes read, a frame cut, output sent or held).
uint64_t server_activity(const ConsoleServer &server)
{
	uint64_t fold = server._clients.size();
	for (const ConsoleServer::Client *c : server._clients)
		fold = fold_client(fold, *c);
	return fold;
}

// What the server holds of the client named `peer` ("address:port"; 0 while it holds none): the
// events of a wait for that client alone, which a flood of others' messages must not keep going.
uint64_t client_activity(const ConsoleServer &server, const std::string &peer)
{
	for (const ConsoleServer::Client *c : server._clients)
		if (peer == c->peer)
			return fold_client(1, *c);
	return 0;
}

// Updates in a row that change nothing of the server's clients before a wait gives up: some seconds
// of peers that send nothing and a server that reads nothing. Progress, however slow (a sanitizer's
// on a loaded machine), goes on waiting.
constexpr uint32_t IDLE_UPDATES = 4000;

// Updates the server until `done` holds, or until IDLE_UPDATES updates in a row changed nothing of
// its clients.
template <class Done> void update_while_not(ConsoleServer &server, Done done)
{
	test_support::update_until_done_or_idle(
		done,
		[&server] {
			server.update();
			usleep(1000);
		},
		[&server] { return server_activity(server); }, IDLE_UPDATES);
}

// Updates the server until `done` holds, or until IDLE_UPDATES updates in a row changed nothing it
// holds of the client named `peer` (a tool beside peers that flood).
template <class Done> void update_while_not_for(ConsoleServer &server, const std::string &peer, Done done)
{
	test_support::update_until_done_or_idle(
		done,
		[&server] {
			server.update();
			usleep(1000);
		},
		[&server, &peer] { return client_activity(server, peer); }, IDLE_UPDATES);
}

// Updates the server for at least `seconds`: a window of its own clock must pass before a check.
void update_for(ConsoleServer &server, double seconds)
{
	const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
	while (std::chrono::steady_clock::now() < end) {
		server.update();
		usleep(1000);
	}
}

// A console tool on the loopback: connects, sends raw bytes, reads whole frames (with a time-out).
class TestClient
{
public:
	explicit TestClient(uint32_t port)
	{
		_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_in addr = {};
		addr.sin_family = AF_INET;
		addr.sin_port = htons(uint16_t(port));
		addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		EXPECT_EQ(::connect(_fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
	}
	// A connection the test accepted itself (the server's side in relay mode).
	struct Accepted
	{
		int fd;
	};
	explicit TestClient(Accepted accepted) : _fd(accepted.fd) {}
	~TestClient() { close(); }
	void close()
	{
		if (_fd >= 0)
			::close(_fd);
		_fd = -1;
	}
	void send(const std::string &bytes)
	{
		EXPECT_EQ(::send(_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
	}
	// Sends more than the system's buffers may hold, updating the server while they are full; false
	// when it took less than all within the seconds.
	bool send_updating(ConsoleServer &server, const std::string &bytes, double seconds = 20.0)
	{
		const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
		size_t at = 0;
		while (at < bytes.size() && std::chrono::steady_clock::now() < end) {
			const ssize_t n = ::send(_fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
			if (n > 0)
				at += size_t(n);
			else
				server.update();
		}
		return at == bytes.size();
	}
	// The text of the next frame, "" after the time-out.
	std::string next_text(ConsoleServer &server, double seconds = 5.0)
	{
		const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
		while (std::chrono::steady_clock::now() < end) {
			gorvane::console_frame::View v;
			if (gorvane::console_frame::decode(_input.data(), _input.size(),
					gorvane::console_frame::MAX_FRAME, v) == gorvane::console_frame::FRAME) {
				std::string text(v.text, v.text_size);
				_input.erase(0, size_t(v.frame_size));
				return text.substr(0, text.find('\0'));
			}
			server.update();
			pollfd p = {_fd, POLLIN, 0};
			if (poll(&p, 1, 10) > 0) {
				char buffer[4096];
				const ssize_t n = ::recv(_fd, buffer, sizeof(buffer), 0);
				if (n > 0)
					_input.append(buffer, size_t(n));
			}
		}
		return "";
	}
	// True once the server closed this connection.
	bool closed_by_server(ConsoleServer &server)
	{
		for (int i = 0; i < 500; ++i) {
			server.update();
			pollfd p = {_fd, POLLIN, 0};
			if (poll(&p, 1, 10) > 0) {
				char buffer[4096];
				const ssize_t n = ::recv(_fd, buffer, sizeof(buffer), 0);
				if (n <= 0)
					return true;
			}
		}
		return false;
	}

	int _fd;
	std::string _input;
};

// Bytes that arrived at a socket and are not read yet.
size_t bytes_waiting(int fd)
{
	int n = 0;
	ioctl(fd, FIONREAD, &n);
	return size_t(n);
}

struct Received
{
	std::vector<std::string> typed;
	std::vector<std::string> fallback;
};

// Written in a scratch buffer: in this process the slot allocator holds almost nothing else, so
// growing a text there would take a chunk of pages and give it back for every message received.
std::string json(const DynamicConfigValue &v)
{
	gorvane::TempAllocator<4096> scratch;
	gorvane::Array<char> out(scratch);
	gorvane::JsonWriter::write(v, out, true);
	return std::string(out.begin(), out.size());
}

void on_typed(void *user, DynamicConfigValue &m) { static_cast<Received *>(user)->typed.push_back(json(m)); }
void on_fallback(void *user, DynamicConfigValue &m)
{
	static_cast<Received *>(user)->fallback.push_back(json(m));
}

class ConsoleServerTest : public MemoryGlobals
{
protected:
	void SetUp() override
	{
		MemoryGlobals::SetUp();
		gorvane::ConsoleServerSettings settings;
		settings.send_timeout = 0.3;
		settings.client_ring_size = 4096;
		_server = new ConsoleServer(gorvane::memory_globals::default_allocator(), settings);
		ASSERT_TRUE(_server->is_ready());
		_server->add_receiver("ping", on_typed, &_received);
		_server->add_receiver(nullptr, on_fallback, &_received);
	}
	void TearDown() override
	{
		delete _server;
		MemoryGlobals::TearDown();
	}
	// Updates until the server holds `n` clients.
	void accept(uint32_t n)
	{
		for (int i = 0; i < 500 && _server->_clients.size() < n; ++i) {
			_server->update();
			usleep(2000);
		}
		ASSERT_EQ(_server->_clients.size(), n);
	}
	void update_until(size_t typed, size_t fallback)
	{
		for (int i = 0; i < 500 && (_received.typed.size() < typed || _received.fallback.size() < fallback);
			 ++i) {
			_server->update();
			usleep(2000);
		}
	}

	ConsoleServer *_server = nullptr;
	Received _received;
};

TEST_F(ConsoleServerTest, PartialCoalescedAndBinaryFramesDispatchByType)
{
	TestClient client(_server->port());
	accept(1);
	const std::string ping = text_frame("{type = \"ping\" n = 1}");
	client.send(ping.substr(0, 10));
	for (int i = 0; i < 20; ++i)
		_server->update();
	EXPECT_TRUE(_received.typed.empty());
	client.send(ping.substr(10) + text_frame("{type = \"ping\" n = 2}") + text_frame("{n = 3}"));
	const std::string binary = be32(1) + be32(4 + 4 + 3) + be32(8) + "{}" + std::string(2, '\0') + "xyz";
	client.send(binary + text_frame("{type = \"other\"}"));
	update_until(2, 3);
	EXPECT_EQ(_received.typed,
		(std::vector<std::string>{"{ \"n\" : 1, \"type\" : \"ping\"}", "{ \"n\" : 2, \"type\" : \"ping\"}"}));
	EXPECT_EQ(_received.fallback,
		(std::vector<std::string>{"{ \"n\" : 3, \"type\" : null}",
			"{ \"binary-data\" : \"xyz\", \"type\" : null}", "{ \"type\" : \"other\"}"}));
}

TEST_F(ConsoleServerTest, LogLinesReachConnectedClients)
{
	_server->install();
	TestClient client(_server->port());
	accept(1);
	testing::internal::CaptureStdout();
	gorvane::logging::log(0, "Test", "hello \"console\"");
	testing::internal::GetCapturedStdout();
	EXPECT_EQ(client.next_text(*_server),
		"{ \"level\" : \"info\", \"message\" : \"hello \\\"console\\\"\", \"system\" : \"Test\", \"type\" : "
		"\"message\"}");
	_server->uninstall();
	EXPECT_FALSE(ConsoleServer::instance_exists());
}

TEST_F(ConsoleServerTest, HostileFramesDropOnlyTheirClient)
{
	TestClient good(_server->port());
	accept(1);
	const std::vector<std::string> hostile = {
		be32(0) + be32(0xfffffff9u),
		be32(1) + be32(8) + be32(2) + "abcd",
		be32(1) + be32(8) + be32(100) + "abcd",
		be32(9) + be32(4) + "abcd",
	};
	for (const std::string &bytes : hostile) {
		TestClient bad(_server->port());
		accept(2);
		testing::internal::CaptureStdout();
		testing::internal::CaptureStderr();
		bad.send(bytes);
		const bool dropped = bad.closed_by_server(*_server);
		testing::internal::GetCapturedStdout();
		const std::string log = testing::internal::GetCapturedStderr();
		EXPECT_TRUE(dropped);
		EXPECT_NE(log.find("malformed frame"), std::string::npos);
		EXPECT_EQ(_server->_clients.size(), 1u);
	}
	good.send(text_frame("{type = \"ping\"}"));
	update_until(1, 0);
	EXPECT_EQ(_received.typed.size(), 1u);
}

TEST_F(ConsoleServerTest, UnparsableMessagesAreLoggedEscapedAndDropped)
{
	TestClient client(_server->port());
	accept(1);
	testing::internal::CaptureStderr();
	client.send(text_frame("{a = \x1b[31m ?}"));
	client.send(text_frame("{type = \"ping\"}"));
	update_until(1, 0);
	const std::string log = testing::internal::GetCapturedStderr();
	EXPECT_NE(
		log.find("Error parsing console message: Parse error 'Unexpected character' at line 1:\\x0a\\x0a{a = "
				 "\\x1b[31m ?}"),
		std::string::npos)
		<< log;
	EXPECT_EQ(log.find('\x1b'), std::string::npos);
	EXPECT_EQ(_received.typed.size(), 1u);
	// Many bad messages drop the client.
	testing::internal::CaptureStderr();
	for (int i = 0; i < 8; ++i)
		client.send(text_frame("?"));
	const bool dropped = client.closed_by_server(*_server);
	testing::internal::GetCapturedStderr();
	EXPECT_TRUE(dropped);
}

// The parser's report quotes the peer's text: C1 controls (CSI, OSC) in it are escaped as the
// repaired values write them, not passed on to the terminal and the clients.
TEST_F(ConsoleServerTest, ParseErrorsEscapeC1Controls)
{
	_server->install();
	TestClient client(_server->port());
	accept(1);
	testing::internal::CaptureStderr();
	testing::internal::CaptureStdout();
	client.send(text_frame("{a = \xc2\x9b"
						   "31m \xc2\x9d"
						   "0;x ?}"));
	client.send(text_frame("{type = \"ping\"}"));
	update_until(1, 0);
	const std::string sent = client.next_text(*_server);
	const std::string log = testing::internal::GetCapturedStderr();
	testing::internal::GetCapturedStdout();
	_server->uninstall();
	EXPECT_NE(log.find("{a = \\u009b31m \\u009d0;x ?}"), std::string::npos) << log;
	for (const std::string &out : {log, sent}) {
		EXPECT_EQ(out.find("\xc2\x9b"), std::string::npos) << out;
		EXPECT_EQ(out.find("\xc2\x9d"), std::string::npos) << out;
	}
	EXPECT_NE(sent.find("Error parsing console message"), std::string::npos) << sent;
}

// The count of bad messages is of a run: a tool that now and then sends one among good ones stays.
TEST_F(ConsoleServerTest, OnlyARunOfBadMessagesDropsTheClient)
{
	TestClient client(_server->port());
	accept(1);
	testing::internal::CaptureStderr();
	for (int round = 0; round < 10; ++round) {
		std::string frames = text_frame("?");
		for (int i = 0; i < 7; ++i)
			frames += text_frame("{type = \"ping\"}");
		client.send(frames);
		update_until(size_t(round + 1) * 7, 0);
	}
	testing::internal::GetCapturedStderr();
	EXPECT_EQ(_received.typed.size(), 70u);
	EXPECT_EQ(_server->_clients.size(), 1u);
	EXPECT_EQ(_server->_clients[0]->bad_messages, 0u);
}

// Malformed headers from connection after connection are warned of within the limit, not one
// line each.
TEST_F(ConsoleServerTest, MalformedFramesAreWarnedOfWithinTheLimit)
{
	testing::internal::CaptureStderr();
	testing::internal::CaptureStdout();
	const auto start = std::chrono::steady_clock::now();
	int dropped = 0;
	for (int i = 0; i < 30; ++i) {
		TestClient bad(_server->port());
		bad.send(be32(9) + be32(4) + "abcd");
		dropped += bad.closed_by_server(*_server) ? 1 : 0;
	}
	const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	const std::string errors = testing::internal::GetCapturedStderr();
	testing::internal::GetCapturedStdout();
	EXPECT_EQ(dropped, 30);
	size_t lines = 0;
	for (size_t at = errors.find("malformed frame"); at != std::string::npos;
		 at = errors.find("malformed frame", at + 1))
		++lines;
	// Ten a second at most (this loop may take more than one on a loaded machine).
	EXPECT_LE(lines, 10u * size_t(seconds + 1.0)) << errors;
	EXPECT_LT(lines, 30u) << errors;
}

TEST_F(ConsoleServerTest, ClosedPeerIsRemoved)
{
	TestClient client(_server->port());
	accept(1);
	client.close();
	for (int i = 0; i < 500 && _server->_clients.size() > 0; ++i) {
		_server->update();
		usleep(2000);
	}
	EXPECT_EQ(_server->_clients.size(), 0u);
}

// Peers that never read, or read a little now and then, cost the host no wait: sends queue per
// client, a client that leaves more than its cap waiting past the grace is dropped, and the others
// keep receiving. With a send time-out of an hour, a blocking write to any of them would hold the
// test until its alarm.
TEST_F(ConsoleServerTest, PeersThatReadSlowlyOrNeverCostNoWait)
{
	enum Reader
	{
		NEVER,
		SLOWLY,
	};
	for (const Reader kind : {NEVER, SLOWLY}) {
		SCOPED_TRACE(kind == NEVER ? "never" : "slowly");
		gorvane::ConsoleServerSettings settings;
		settings.send_timeout = 3600;
		settings.client_ring_size = 4096;
		settings.max_output = 1u << 20;
		settings.output_grace = 0.2;
		ConsoleServer server(gorvane::memory_globals::default_allocator(), settings);
		std::vector<std::unique_ptr<TestClient>> stuck;
		for (int i = 0; i < 4; ++i) {
			stuck.push_back(std::make_unique<TestClient>(server.port()));
			int small = 4096;
			setsockopt(stuck.back()->_fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
		}
		TestClient reader(server.port());
		update_while_not(server, [&] { return server._clients.size() == 5; });
		ASSERT_EQ(server._clients.size(), 5u);
		// All have spoken once: none is a silent peer.
		for (auto &c : stuck)
			c->send(text_frame("{}"));
		reader.send(text_frame("{}"));
		update_while_not(server, [&] {
			return std::all_of(server._clients.begin(), server._clients.end(),
				[](const ConsoleServer::Client *c) { return c->framed; });
		});
		DynamicConfigValue big(gorvane::memory_globals::default_allocator());
		big["type"].set_string(std::string(100000, 'x').c_str());
		Alarm alarm(60);
		testing::internal::CaptureStdout();
		std::string slow_bytes;
		// More than the system's socket buffers hold besides the queue's cap.
		const int messages = 120;
		for (int i = 0; i < messages; ++i) {
			server.send_with_binary_data(big, nullptr, 0, 0, nullptr);
			server.update();
			if (kind == SLOWLY)
				for (auto &c : stuck) {
					char buffer[4096];
					const ssize_t n = ::recv(c->_fd, buffer, sizeof(buffer), MSG_DONTWAIT);
					if (n > 0 && c == stuck.front())
						slow_bytes.append(buffer, size_t(n));
				}
			// The good reader takes everything as it comes.
			for (int k = 0; k < 200; ++k) {
				char buffer[65536];
				const ssize_t n = ::recv(reader._fd, buffer, sizeof(buffer), MSG_DONTWAIT);
				if (n <= 0)
					break;
				reader._input.append(buffer, size_t(n));
				server.update();
			}
		}
		// The grace over, what they left waiting drops them (the reader took all it got).
		update_while_not(server, [&] { return server._clients.size() == 1; });
		const std::string log = testing::internal::GetCapturedStdout();
		EXPECT_EQ(server._clients.size(), 1u);
		EXPECT_NE(log.find("warning: [ConsoleServer] A console client does not read its messages"),
			std::string::npos)
			<< log;
		// The reader got every message whole, in order.
		int whole = 0;
		while (reader.next_text(server, 2.0).size() == 100000 + 14)
			++whole;
		EXPECT_EQ(whole, messages);
		// What a slow reader got before it was dropped is whole frames.
		gorvane::console_frame::View v;
		size_t at = 0;
		while (gorvane::console_frame::decode(slow_bytes.data() + at, slow_bytes.size() - at,
				   gorvane::console_frame::MAX_FRAME, v) == gorvane::console_frame::FRAME) {
			EXPECT_EQ(std::string(v.text, v.text_size).substr(0, 8), "{ \"type\"");
			at += size_t(v.frame_size);
		}
	}
}

// Output a peer does not take waits in the server (counted against its cap), not in the system:
// its socket holds little unsent. When the server drops it, the peer is reset: the output it did
// not take is gone, not still delivered after the drop.
TEST_F(ConsoleServerTest, OutputAPeerDoesNotTakeWaitsHereAndItsDropResetsIt)
{
	gorvane::ConsoleServerSettings settings;
	settings.send_timeout = 3600;
	settings.client_ring_size = 4096;
	settings.max_output = 8u << 20;
	settings.output_grace = 0.2;
	ConsoleServer server(gorvane::memory_globals::default_allocator(), settings);
	TestClient stuck(server.port());
	update_while_not(server, [&] { return server._clients.size() == 1; });
	ASSERT_EQ(server._clients.size(), 1u);
	stuck.send(text_frame("{}"));
	update_while_not(server, [&] { return server._clients[0]->framed; });
	const int fd = server._clients[0]->socket._socket;
	DynamicConfigValue big(gorvane::memory_globals::default_allocator());
	big["type"].set_string(std::string(100000, 'x').c_str());
	Alarm alarm(60);
	testing::internal::CaptureStdout();
	int most_unsent = 0;
	// Well past the cap, over the grace: the client is dropped on the way.
	for (int i = 0; i < 2000 && server._clients.size() == 1; ++i) {
		server.send_with_binary_data(big, nullptr, 0, 0, nullptr);
		server.update();
		usleep(1000);
		if (server._clients.size() == 1) {
			int unsent = 0;
			ASSERT_EQ(ioctl(fd, SIOCOUTQNSD, &unsent), 0);
			most_unsent = std::max(most_unsent, unsent);
		}
	}
	testing::internal::GetCapturedStdout();
	ASSERT_EQ(server._clients.size(), 0u);
	// The limit, give or take one segment the system lets pass it.
	EXPECT_LE(most_unsent, int(ConsoleServer::CLIENT_UNSENT_LIMIT + (64u << 10)));
	// Whatever of its output reached the peer before the drop, the connection ends in a reset.
	int error = 0;
	for (int i = 0; i < 100000; ++i) {
		char buffer[65536];
		const ssize_t n = ::recv(stuck._fd, buffer, sizeof(buffer), 0);
		if (n > 0)
			continue;
		error = n < 0 ? errno : 0;
		break;
	}
	EXPECT_EQ(error, ECONNRESET);
}

// Output that several clients are behind on is kept once, not once per client; a client that
// then reads gets all of it, whole and in order.
TEST_F(ConsoleServerTest, OutputSeveralClientsAreBehindOnIsKeptOnce)
{
	CountingAllocator counting;
	gorvane::ConsoleServerSettings settings;
	settings.send_timeout = 3600;
	settings.client_ring_size = 4096;
	settings.max_output = 16u << 20;
	ConsoleServer server(counting, settings);
	std::vector<std::unique_ptr<TestClient>> stuck;
	// The first reads at the end (with the system's buffer, so it reads at speed), the others never.
	for (int i = 0; i < 8; ++i) {
		stuck.push_back(std::make_unique<TestClient>(server.port()));
		int small = 4096;
		if (i > 0)
			setsockopt(stuck.back()->_fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
	}
	update_while_not(server, [&] { return server._clients.size() == 8; });
	ASSERT_EQ(server._clients.size(), 8u);
	for (auto &c : stuck)
		c->send(text_frame("{}"));
	update_while_not(server, [&] {
		return std::all_of(server._clients.begin(), server._clients.end(),
			[](const ConsoleServer::Client *c) { return c->framed; });
	});
	Alarm alarm(60);
	const uint64_t before = counting.live.load();
	const int messages = 40;
	const size_t text = 100000;
	for (int i = 0; i < messages; ++i) {
		DynamicConfigValue m(gorvane::memory_globals::default_allocator());
		std::string type = std::to_string(i);
		type.resize(text, 'x');
		m["type"].set_string(type.c_str());
		server.send_with_binary_data(m, nullptr, 0, 0, nullptr);
		server.update();
	}
	ASSERT_EQ(server._clients.size(), 8u);
	// Once (in blocks of their own size or a little more), where a copy each would be eight times.
	EXPECT_LT(counting.live.load() - before, uint64_t(messages) * text * 2);
	// One of them reads: every message comes, whole and in order.
	for (int i = 0; i < messages; ++i) {
		const std::string got = stuck.front()->next_text(server, 5.0);
		ASSERT_EQ(got.size(), text + 14) << i;
		EXPECT_NE(got.find(": \"" + std::to_string(i) + "x"), std::string::npos) << i;
	}
}

// In the dropping mode a full ring marks the client failed; the next flush removes it.
TEST_F(ConsoleServerTest, FullRingInDroppingModeRemovesTheClient)
{
	TestClient client(_server->port());
	accept(1);
	DynamicConfigValue big(gorvane::memory_globals::default_allocator());
	big["type"].set_string(std::string(5000, 'x').c_str());
	_server->send_with_binary_data(big, nullptr, 0, 2, nullptr);
	EXPECT_TRUE(_server->_clients[0]->failed);
	_server->update();
	EXPECT_EQ(_server->_clients.size(), 0u);
}

// A web console server that keeps the connections handed to it.
struct FakeWebConsole : gorvane::WebConsoleServer
{
	void send(const DynamicConfigValue &, const void *, uint32_t, bool, uint32_t) override {}
	void flush() override {}
	uint32_t connection_count() override { return uint32_t(taken.size()); }
	bool has_no_connections() override { return taken.empty(); }
	void take_connection(int socket, const char *received, uint32_t size) override
	{
		taken.push_back(socket);
		bytes.push_back(std::string(received, size));
	}
	void update() override {}
	void connections_taken() override { ++handed_over; }

	std::vector<int> taken;
	std::vector<std::string> bytes;
	int handed_over = 0;
};

// A connection that begins with "GET " goes, open and with the bytes read so far, to the web
// console server; the console clients keep their frames.
TEST_F(ConsoleServerTest, HttpConnectionsGoToTheWebConsole)
{
	FakeWebConsole web;
	_server->set_web_console(&web);
	TestClient console(_server->port());
	accept(1);
	TestClient browser(_server->port());
	accept(2);
	const std::string request = "GET /console HTTP/1.1\r\nHost: localhost\r\n\r\n";
	browser.send(request);
	for (int i = 0; i < 500 && web.taken.empty(); ++i) {
		_server->update();
		usleep(2000);
	}
	ASSERT_EQ(web.taken.size(), 1u);
	EXPECT_EQ(web.bytes[0], request);
	EXPECT_EQ(web.handed_over, 1);
	EXPECT_EQ(_server->_clients.size(), 1u);
	EXPECT_EQ(_server->connection_count(), 2u);
	// The socket was handed over open.
	const std::string answer = "HTTP/1.1 200 OK\r\n\r\n";
	EXPECT_EQ(::send(web.taken[0], answer.data(), answer.size(), MSG_NOSIGNAL), ssize_t(answer.size()));
	char got[64] = {0};
	pollfd p = {browser._fd, POLLIN, 0};
	ASSERT_GT(poll(&p, 1, 5000), 0);
	EXPECT_EQ(std::string(got, size_t(::recv(browser._fd, got, sizeof(got), 0))), answer);
	::close(web.taken[0]);
	console.send(text_frame("{type = \"ping\"}"));
	update_until(1, 0);
	EXPECT_EQ(_received.typed.size(), 1u);
	_server->set_web_console(nullptr);
}

// A client that sends faster than it is read gets a bounded read each update (with one warning a
// second); another client's message still arrives in the same update.
TEST_F(ConsoleServerTest, FloodingClientIsReadInBoundedSteps)
{
	gorvane::ConsoleServerSettings settings;
	settings.read_budget = 8192;
	ConsoleServer server(gorvane::memory_globals::default_allocator(), settings);
	Received flood, quiet;
	server.add_receiver("flood", on_typed, &flood);
	server.add_receiver("quiet", on_typed, &quiet);
	TestClient flooder(server.port());
	TestClient other(server.port());
	for (int i = 0; i < 500 && server._clients.size() < 2; ++i) {
		server.update();
		usleep(2000);
	}
	ASSERT_EQ(server._clients.size(), 2u);
	const std::string frame = text_frame("{type = \"flood\"}");
	ASSERT_EQ(frame.size(), 24u);
	std::string burst;
	while (burst.size() < 65536)
		burst += frame;
	flooder.send(burst);
	other.send(text_frame("{type = \"quiet\"}"));
	// Both are in the server's socket buffers before the update that must read them.
	for (int i = 0; i < 1000 &&
		 (bytes_waiting(server._clients[0]->socket._socket) < burst.size() ||
			 bytes_waiting(server._clients[1]->socket._socket) < 24);
		 ++i)
		usleep(2000);
	ASSERT_EQ(bytes_waiting(server._clients[0]->socket._socket), burst.size());
	testing::internal::CaptureStdout();
	server.update();
	server.update();
	const std::string log = testing::internal::GetCapturedStdout();
	EXPECT_EQ(quiet.typed.size(), 1u);
	EXPECT_LE(flood.typed.size(), 2u * (8192u + 2048u) / 24u);
	const std::string warning = "A console client sends faster than it is read";
	ASSERT_NE(log.find(warning), std::string::npos) << log;
	EXPECT_EQ(log.find(warning, log.find(warning) + 1), std::string::npos) << log;
	// An update handles a bounded number of messages (in a bounded time): the rest follow (the wait
	// is long for the thread checker, where each message may cost the allocator a map and unmap).
	update_while_not(server, [&] { return flood.typed.size() >= burst.size() / 24; });
	EXPECT_EQ(flood.typed.size(), burst.size() / 24);
}

// Flooders with frames under way spend the update's input budget; every client after them that
// holds nothing is still read a little in that update, whatever its place: the walk goes on from
// where it began, while the next update's first place is only noted. So every tool's command is
// read in the update it came. Counted in updates.
TEST_F(ConsoleServerTest, PastTheInputBudgetEveryToolIsReadInTheSameUpdate)
{
	gorvane::ConsoleServerSettings settings;
	settings.read_budget = 16384;
	settings.update_input_budget = 65536;
	ConsoleServer server(gorvane::memory_globals::default_allocator(), settings);
	Received pings;
	server.add_receiver("ping", on_typed, &pings);
	constexpr uint32_t FLOODERS = 3, TOOLS = 6;
	std::vector<std::unique_ptr<TestClient>> clients;
	for (uint32_t i = 0; i < FLOODERS + TOOLS; ++i) {
		clients.push_back(std::make_unique<TestClient>(server.port()));
		for (int k = 0; k < 500 && server._clients.size() <= i; ++k) {
			server.update();
			usleep(2000);
		}
	}
	ASSERT_EQ(server._clients.size(), FLOODERS + TOOLS);
	// A frame of 1 MiB under way: more than the update's budget of it waits.
	const std::string part = be32(0) + be32(1u << 20) + std::string(65536, 'x');
	const std::string ping = text_frame("{type = \"ping\"}");
	for (uint32_t i = 0; i < FLOODERS + TOOLS; ++i)
		clients[i]->send(i < FLOODERS ? part : ping);
	// All of it is in the server's socket buffers before the update that must read it.
	const auto arrived = [&] {
		for (uint32_t i = 0; i < FLOODERS + TOOLS; ++i) {
			if (bytes_waiting(server._clients[i]->socket._socket) < (i < FLOODERS ? part : ping).size())
				return false;
		}
		return true;
	};
	for (int i = 0; i < 1000 && !arrived(); ++i)
		usleep(2000);
	ASSERT_TRUE(arrived());
	server.update();
	// Read: nothing of it is left in the system (handing it on may take another update).
	for (uint32_t i = FLOODERS; i < FLOODERS + TOOLS; ++i)
		EXPECT_EQ(bytes_waiting(server._clients[i]->socket._socket), 0u) << "tool " << i - FLOODERS;
	update_while_not(server, [&] { return pings.typed.size() == TOOLS; });
	EXPECT_EQ(pings.typed.size(), size_t(TOOLS));
	EXPECT_EQ(server._clients.size(), FLOODERS + TOOLS);
}

// Frames of a few bytes each from several flooders: an update handles at most its number of
// messages, one client after another, so a tool's message is among the first.
TEST_F(ConsoleServerTest, AnUpdateHandlesABoundedNumberOfMessagesInTurns)
{
	gorvane::ConsoleServerSettings settings;
	ConsoleServer server(gorvane::memory_globals::default_allocator(), settings);
	// One record for both kinds, so that it holds the order the server handled them in.
	Received all;
	server.add_receiver("flood", on_typed, &all);
	server.add_receiver("ping", on_typed, &all);
	std::vector<std::unique_ptr<TestClient>> flooders;
	for (int i = 0; i < 4; ++i)
		flooders.push_back(std::make_unique<TestClient>(server.port()));
	TestClient quiet(server.port());
	update_while_not(server, [&] { return server._clients.size() == 5; });
	ASSERT_EQ(server._clients.size(), 5u);
	// Enough for several updates; few enough that a build whose allocator gives its pages back
	// and takes them again for every message (this process holds little else) stays quick.
	const size_t per_flooder = 200;
	const size_t messages = 4 * per_flooder + 1;
	std::string burst;
	for (size_t i = 0; i < per_flooder; ++i)
		burst += text_frame("{type = \"flood\"}");
	for (auto &f : flooders)
		f->send(burst);
	quiet.send(text_frame("{type = \"ping\"}"));
	for (int i = 0; i < 10000; ++i) {
		size_t bytes = 0;
		for (ConsoleServer::Client *c : server._clients)
			bytes += bytes_waiting(c->socket._socket);
		if (bytes == 4 * burst.size() + 24)
			break;
		usleep(1000);
	}
	size_t before = 0;
	const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
	while (all.typed.size() < messages && std::chrono::steady_clock::now() < end) {
		server.update();
		EXPECT_LE(all.typed.size() - before, size_t(settings.max_messages_per_update));
		before = all.typed.size();
	}
	ASSERT_EQ(all.typed.size(), messages);
	EXPECT_GT(messages, 4u * settings.max_messages_per_update);
	// Clients take turns: the tool's one message comes at its turn, behind at most one message of
	// each flooder, whichever update that turn falls in.
	const auto ping = std::find_if(
		all.typed.begin(), all.typed.end(), [](const std::string &m) { return m.find("ping") != m.npos; });
	EXPECT_LT(ping - all.typed.begin(), 5) << "the tool waited behind the flooders";
}

// Receivers that take their time: an update stops taking messages once its seconds are over.
TEST_F(ConsoleServerTest, AnUpdateHandlesMessagesForABoundedTime)
{
	gorvane::ConsoleServerSettings settings;
	ConsoleServer server(gorvane::memory_globals::default_allocator(), settings);
	int handled = 0;
	server.add_receiver(
		"slow",
		[](void *user, DynamicConfigValue &) {
			++*static_cast<int *>(user);
			usleep(5000);
		},
		&handled);
	TestClient client(server.port());
	update_while_not(server, [&] { return server._clients.size() == 1; });
	std::string burst;
	for (int i = 0; i < 100; ++i)
		burst += text_frame("{type = \"slow\"}");
	client.send(burst);
	update_while_not(server, [&] { return handled > 0; });
	ASSERT_GT(handled, 0);
	const int first = handled;
	server.update();
	// 20 ms of 5 ms receivers: four or five, and the first message of the update even when late.
	EXPECT_LE(first, 6);
	EXPECT_GE(handled - first, 1);
	EXPECT_LE(handled - first, 6);
}

// Peers that hold the total input with frames they never finish (a byte now and then): a tool
// is still read and answered, and each of them loses its frame (and its connection) once the
// frame's time is over.
TEST_F(ConsoleServerTest, PeersHoldingTheInputCapShutNoToolOut)
{
	gorvane::ConsoleServerSettings settings;
	settings.max_frame = 1u << 20;
	settings.max_total_input = 1u << 20;
	settings.frame_timeout = 1.0;
	settings.frame_min_rate = 1u << 20;
	ConsoleServer server(gorvane::memory_globals::default_allocator(), settings);
	Received received;
	server.add_receiver("ping", on_typed, &received);
	std::vector<std::unique_ptr<TestClient>> hogs;
	for (int i = 0; i < 3; ++i)
		hogs.push_back(std::make_unique<TestClient>(server.port()));
	TestClient tool(server.port());
	update_while_not(server, [&] { return server._clients.size() == 4; });
	ASSERT_EQ(server._clients.size(), 4u);
	// Each declares a frame of the largest size and sends 400 KiB of it: 1.2 MiB held in all.
	for (auto &h : hogs)
		h->send(be32(0) + be32((1u << 20) - 8) + std::string(400u << 10, ' '));
	update_while_not(server, [&] {
		uint64_t held = 0;
		for (ConsoleServer::Client *c : server._clients)
			held += c->input.size() - c->input_at;
		return held >= settings.max_total_input;
	});
	Alarm alarm(60);
	testing::internal::CaptureStdout();
	int answered = 0;
	// Updates a ping waited: one or two; behind the held input, until the hogs' frames time out
	// (some seconds of updates, however slow the machine).
	uint32_t slowest = 0;
	const auto start = std::chrono::steady_clock::now();
	bool hogs_gone = false;
	for (int ping = 0; ping < 200 && !(hogs_gone && ping >= 12); ++ping) {
		tool.send(text_frame("{type = \"ping\"}"));
		uint32_t updates = 0;
		update_while_not(server, [&] {
			if (received.typed.size() == size_t(ping + 1))
				return true;
			++updates;
			return false;
		});
		slowest = std::max(slowest, updates);
		answered += received.typed.size() == size_t(ping + 1) ? 1 : 0;
		// A byte now and then from each.
		for (auto &h : hogs)
			if (h->_fd >= 0)
				::send(h->_fd, " ", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
		for (int i = 0; i < 10; ++i) {
			server.update();
			usleep(10000);
		}
		hogs_gone = server._clients.size() == 1;
	}
	const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	const std::string log = testing::internal::GetCapturedStdout();
	EXPECT_EQ(answered, int(received.typed.size()));
	EXPECT_GE(answered, 12);
	EXPECT_EQ(size_t(answered), received.typed.size());
	EXPECT_LE(slowest, 50u) << "a ping waited behind the held input";
	EXPECT_TRUE(hogs_gone) << "peers that never finished their frames stayed";
	// Each frame's time: 1 s and its size at 1 MiB a second, and the time it was held back.
	EXPECT_LT(seconds, 30.0);
	EXPECT_NE(
		log.find("A console client did not complete its frame in time; it is dropped"), std::string::npos)
		<< log;
}

// A server updated seldom (a slow host frame) reads a sent frame in several bounded reads: the
// time between them is the server's, and the peer keeps its frame.
TEST_F(ConsoleServerTest, AFrameIsNotTimedWhileTheServerIsAway)
{
	gorvane::ConsoleServerSettings settings;
	settings.read_budget = 8192;
	settings.frame_timeout = 0.5;
	settings.frame_min_rate = 1u << 30;
	ConsoleServer server(gorvane::memory_globals::default_allocator(), settings);
	Received received;
	server.add_receiver("big", on_typed, &received);
	TestClient peer(server.port());
	update_while_not(server, [&] { return server._clients.size() == 1; });
	ASSERT_EQ(server._clients.size(), 1u);
	peer.send(text_frame("{type = \"big\", pad = \"" + std::string(24u << 10, 'p') + "\"}"));
	for (int i = 0; i < 8 && received.typed.empty(); ++i) {
		usleep(400000);
		server.update();
	}
	EXPECT_EQ(received.typed.size(), 1u);
	EXPECT_EQ(server._clients.size(), 1u) << "the peer was dropped for the server's own pauses";
}

// Peers that each send a large frame at once: an update reads no more than its input budget from
// all of them together (and a little of each that holds nothing, so the tool behind them is heard
// in the first update), in turns, and a peer waiting for its turn is not timed for it; every
// message comes, over several updates, and no peer is dropped.
TEST_F(ConsoleServerTest, PeersSendingLargeFramesAtOnceAreReadInTurnsWithinAnUpdatesBudget)
{
	gorvane::ConsoleServerSettings settings;
	settings.update_input_budget = 64u << 10;
	// Far less than the seven turns of the others take (at most SERVER_GAP, 0.1 s, of each update's
	// gap counts), yet room for a loaded machine's reads of one frame over a few updates.
	settings.frame_timeout = 0.6;
	settings.frame_min_rate = 1u << 30;
	ConsoleServer server(gorvane::memory_globals::default_allocator(), settings);
	Received received;
	server.add_receiver("big", on_typed, &received);
	server.add_receiver("ping", on_typed, &received);
	const size_t peers = 8;
	std::vector<std::unique_ptr<TestClient>> clients;
	for (size_t i = 0; i < peers + 1; ++i)
		clients.push_back(std::make_unique<TestClient>(server.port()));
	update_while_not(server, [&] { return server._clients.size() == peers + 1; });
	ASSERT_EQ(server._clients.size(), peers + 1);
	const std::string frame = text_frame("{type = \"big\", text = \"" + std::string(32u << 10, 'a') + "\"}");
	const std::string ping = text_frame("{type = \"ping\"}");
	for (size_t i = 0; i < peers; ++i)
		clients[i]->send(frame);
	clients[peers]->send(ping);
	const auto waiting = [&] {
		size_t bytes = 0;
		for (ConsoleServer::Client *c : server._clients)
			bytes += bytes_waiting(c->socket._socket);
		return bytes;
	};
	for (int i = 0; i < 10000 && waiting() < peers * frame.size() + ping.size(); ++i)
		usleep(1000);
	ASSERT_EQ(waiting(), peers * frame.size() + ping.size());
	Alarm alarm(120);
	int updates = 0;
	while (received.typed.size() < peers + 1 && server._clients.size() == peers + 1 && updates < 1000) {
		const size_t before = waiting();
		server.update();
		if (++updates == 1) {
			EXPECT_EQ(std::count_if(received.typed.begin(), received.typed.end(),
						  [](const std::string &m) { return m.find("ping") != m.npos; }),
				1);
		}
		EXPECT_LE(before - waiting(), settings.update_input_budget + peers * ConsoleServer::READ_PAST_BUDGET);
		usleep(150000);
	}
	EXPECT_EQ(received.typed.size(), peers + 1);
	EXPECT_EQ(server._clients.size(), peers + 1);
	EXPECT_GE(updates, 4);
}

std::vector<int> open_at_once(uint32_t port, int n, double seconds, int &completed)
{
	std::vector<int> fds;
	sockaddr_in addr = {};
	addr.sin_family = AF_INET;
	addr.sin_port = htons(uint16_t(port));
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	for (int i = 0; i < n; ++i) {
		const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
		::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
		fds.push_back(fd);
	}
	completed = 0;
	const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
	std::vector<bool> done(fds.size(), false);
	while (completed < n && std::chrono::steady_clock::now() < end) {
		for (size_t i = 0; i < fds.size(); ++i) {
			pollfd p = {fds[i], POLLOUT, 0};
			int error = 1;
			socklen_t size = sizeof(error);
			if (!done[i] && poll(&p, 1, 0) > 0 &&
				getsockopt(fds[i], SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) {
				done[i] = true;
				++completed;
			}
		}
		usleep(1000);
	}
	return fds;
}

// Connections that arrive between two updates: the system's queue holds them all (the server
// listens with the system's backlog), one update accepts every one (a bounded number), and a
// client costs no ring storage until output waits for it.
TEST_F(ConsoleServerTest, PendingConnectionsAreAllAcceptedAndCostNoRingUntilUsed)
{
	CountingAllocator counting;
	gorvane::ConsoleServerSettings settings;
	settings.max_clients = 64;
	ConsoleServer server(counting, settings);
	const uint64_t before = counting.live.load();
	int completed = 0;
	std::vector<int> fds = open_at_once(server.port(), 40, 3.0, completed);
	EXPECT_EQ(completed, 40) << "the listening queue is too short";
	server.update();
	EXPECT_EQ(server._clients.size(), 40u);
	// Far less than a ring each.
	EXPECT_LT(counting.live.load() - before, 40u * (64u << 10));
	// A tool among them speaks and is answered: its ring is taken then.
	Received received;
	server.add_receiver("ping", on_typed, &received);
	TestClient tool(server.port());
	tool.send(text_frame("{type = \"ping\"}"));
	update_while_not(server, [&] { return !received.typed.empty(); });
	EXPECT_EQ(received.typed.size(), 1u);
	DynamicConfigValue m(gorvane::memory_globals::default_allocator());
	m["type"].set_string("pong");
	server.send_with_binary_data(m, nullptr, 0, 0, nullptr);
	EXPECT_EQ(tool.next_text(server), "{ \"type\" : \"pong\"}");
	for (int fd : fds)
		::close(fd);
}

// Answers a ping to every client.
void answer_ping(void *user, DynamicConfigValue &)
{
	ConsoleServer &server = *static_cast<ConsoleServer *>(user);
	DynamicConfigValue m(gorvane::memory_globals::default_allocator());
	m["type"].set_string("pong");
	server.send_with_binary_data(m, nullptr, 0, 0, nullptr);
}

// A churn of some 400 connects a second (each closed at once, seven between two updates) while the
// host updates at 60 Hz: a new tool that speaks at once is answered, each time.
TEST_F(ConsoleServerTest, NewToolsAreAnsweredUnderAChurnOfConnects)
{
	gorvane::ConsoleServerSettings settings;
	ConsoleServer server(gorvane::memory_globals::default_allocator(), settings);
	server.add_receiver("ping", answer_ping, &server);
	Alarm alarm(120);
	int answered = 0;
	double slowest = 0;
	test_support::ConnectChurn churn(uint16_t(server.port()));
	for (int tool = 0; tool < 10; ++tool) {
		const test_support::ToolAnswer answer = test_support::ask_as_new_tool(
			uint16_t(server.port()), text_frame("{type = \"ping\"}"), "pong", [&] {
				server.update();
				churn.update_passed();
			});
		slowest = std::max(slowest, answer.seconds);
		answered += answer.answered;
	}
	EXPECT_EQ(answered, 10) << "slowest " << slowest << " s";
}

// A burst of connects fills the table while a tool's first message waits unread: peers that have
// gone give their places first, then peers that sent nothing, and the tool is answered.
TEST_F(ConsoleServerTest, AToolWhoseMessageWaitsKeepsItsPlaceThroughABurstOfConnects)
{
	gorvane::ConsoleServerSettings settings;
	settings.max_clients = 4;
	ConsoleServer server(gorvane::memory_globals::default_allocator(), settings);
	server.add_receiver("ping", answer_ping, &server);
	for (const bool burst_closes : {true, false}) {
		SCOPED_TRACE(burst_closes ? "a burst that closes at once" : "a silent burst");
		TestClient tool(server.port());
		update_while_not(server, [&] { return server._clients.size() == 1; });
		tool.send(text_frame("{type = \"ping\"}"));
		std::vector<std::unique_ptr<TestClient>> burst;
		for (uint32_t i = 0; i < settings.max_clients; ++i) {
			burst.push_back(std::make_unique<TestClient>(server.port()));
			if (burst_closes)
				burst.back()->close();
		}
		testing::internal::CaptureStdout();
		EXPECT_EQ(tool.next_text(server), "{ \"type\" : \"pong\"}");
		testing::internal::GetCapturedStdout();
		burst.clear();
		tool.close();
		update_while_not(server, [&] { return server._clients.empty(); });
	}
}

// Clients beyond the most the server keeps are closed at once, with a warning of the limited kind:
// memory is bounded in total too.
TEST_F(ConsoleServerTest, ConnectionsBeyondTheLimitAreClosed)
{
	gorvane::ConsoleServerSettings settings;
	settings.max_clients = 2;
	ConsoleServer server(gorvane::memory_globals::default_allocator(), settings);
	TestClient first(server.port()), second(server.port());
	for (int i = 0; i < 500 && server._clients.size() < 2; ++i) {
		server.update();
		usleep(2000);
	}
	ASSERT_EQ(server._clients.size(), 2u);
	// Both have spoken: neither is a silent peer whose place a newcomer could take.
	first.send(text_frame("{}"));
	second.send(text_frame("{}"));
	for (int i = 0; i < 500 && !(server._clients[0]->framed && server._clients[1]->framed); ++i) {
		server.update();
		usleep(2000);
	}
	testing::internal::CaptureStdout();
	TestClient third(server.port());
	const bool closed = third.closed_by_server(server);
	const std::string log = testing::internal::GetCapturedStdout();
	EXPECT_TRUE(closed);
	EXPECT_EQ(server._clients.size(), 2u);
	// Said, with where it came from.
	EXPECT_TRUE(std::regex_search(
		log, std::regex("Console connection from 127\\.0\\.0\\.1 refused: 2 clients are connected already")))
		<< log;
	DynamicConfigValue m(gorvane::memory_globals::default_allocator());
	m["type"].set_string("kept");
	server.send_with_binary_data(m, nullptr, 0, 0, nullptr);
	EXPECT_EQ(first.next_text(server), "{ \"type\" : \"kept\"}");
}

// A tool that sends its commands and closes at once: every complete frame is handled, then the
// client goes.
TEST_F(ConsoleServerTest, FramesSentBeforeTheCloseAreHandled)
{
	TestClient client(_server->port());
	accept(1);
	std::string frames;
	for (int i = 0; i < 20; ++i)
		frames += text_frame("{type = \"ping\" n = " + std::to_string(i) + "}");
	client.send(frames + text_frame("{type = \"ping\" cut = 1}").substr(0, 9));
	client.close();
	for (int i = 0; i < 500 && _server->_clients.size() > 0; ++i) {
		_server->update();
		usleep(2000);
	}
	EXPECT_EQ(_server->_clients.size(), 0u);
	ASSERT_EQ(_received.typed.size(), 20u);
	EXPECT_EQ(_received.typed[19], "{ \"n\" : 19, \"type\" : \"ping\"}");
}

// Tools that only listen (log viewers, crash listeners) are tools: however long they stay silent,
// they keep their place and receive what is sent. Only a full table gives the place of the one
// connected longest without a frame to a newcomer.
TEST_F(ConsoleServerTest, SilentPeersStayAndGiveWayOnlyToAFullTable)
{
	gorvane::ConsoleServerSettings settings;
	settings.max_clients = 4;
	ConsoleServer server(gorvane::memory_globals::default_allocator(), settings);
	Received received;
	server.add_receiver("ping", on_typed, &received);
	std::vector<std::unique_ptr<TestClient>> silent;
	for (int i = 0; i < 4; ++i) {
		silent.push_back(std::make_unique<TestClient>(server.port()));
		update_while_not(server, [&] { return server._clients.size() == size_t(i + 1); });
	}
	ASSERT_EQ(server._clients.size(), 4u);
	// As if they had listened for a minute.
	for (ConsoleServer::Client *c : server._clients)
		c->connected_at -= c == server._clients[0] ? 61.0 : 60.0;
	for (int i = 0; i < 20; ++i) {
		server.update();
		usleep(2000);
	}
	ASSERT_EQ(server._clients.size(), 4u) << "listening tools were closed";
	DynamicConfigValue m(gorvane::memory_globals::default_allocator());
	m["type"].set_string("line");
	server.send_with_binary_data(m, nullptr, 0, 0, nullptr);
	for (auto &c : silent)
		EXPECT_EQ(c->next_text(server), "{ \"type\" : \"line\"}");
	testing::internal::CaptureStdout();
	TestClient tool(server.port());
	tool.send(text_frame("{type = \"ping\"}"));
	update_while_not(server, [&] { return !received.typed.empty(); });
	EXPECT_EQ(received.typed.size(), 1u) << "a newcomer found no room";
	EXPECT_TRUE(silent.front()->closed_by_server(server)) << "the longest-silent peer stayed";
	const std::string log = testing::internal::GetCapturedStdout();
	EXPECT_EQ(server._clients.size(), 4u);
	EXPECT_NE(
		log.find("A console client sent no message that parsed and the table is full"), std::string::npos)
		<< log;
	// The others still listen.
	server.send_with_binary_data(m, nullptr, 0, 0, nullptr);

	for (size_t i = 1; i < silent.size(); ++i)
		EXPECT_EQ(silent[i]->next_text(server), "{ \"type\" : \"line\"}");
}

// Frames that parse into many times their size: a frame whose parsed bound passes the budget is
// refused unparsed, and what an update holds parsed at once stays bounded however many clients
// send; input buffers shrink back after the peak.
TEST_F(ConsoleServerTest, ParsedValuesAndInputStayBounded)
{
	CountingAllocator counting;
	gorvane::ConsoleServerSettings settings;
	settings.max_frame = 1u << 20;
	settings.parse_budget = 16u << 20;
	ConsoleServer server(counting, settings);
	Received received;
	struct Probe
	{
		CountingAllocator *counting;
		uint64_t most_live = 0;
		int calls = 0;
	} probe{&counting};
	server.add_receiver(
		"zeros",
		[](void *user, DynamicConfigValue &) {
			Probe &p = *static_cast<Probe *>(user);
			p.most_live = std::max(p.most_live, p.counting->live.load());
			++p.calls;
		},
		&probe);
	// Frames of `[0,0,...]`, and one at the largest size of empty objects, past the budget.
	const auto zeros = [](size_t n) {
		std::string t = "{type = \"zeros\" z = [";
		while (t.size() + 4 < n)
			t += "0,";
		return t + "]}";
	};
	const std::string fits = text_frame(zeros(48u << 10));
	std::string objects = "{type = \"zeros\" z = [";
	while (objects.size() + 5 < (1u << 20) - 8)
		objects += "{},";
	const std::string huge = text_frame(objects + "]}");
	std::vector<std::unique_ptr<TestClient>> clients;
	for (int i = 0; i < 8; ++i)
		clients.push_back(std::make_unique<TestClient>(server.port()));
	for (int i = 0; i < 500 && server._clients.size() < 8; ++i) {
		server.update();
		usleep(2000);
	}
	ASSERT_EQ(server._clients.size(), 8u);
	testing::internal::CaptureStderr();
	for (auto &c : clients)
		c->send(fits + fits + fits + fits);
	clients[0]->send(huge);
	update_while_not(server, [&] { return probe.calls == 32 && server._clients[0]->bad_messages == 1; });
	const std::string log = testing::internal::GetCapturedStderr();
	EXPECT_EQ(probe.calls, 32);
	EXPECT_NE(log.find("Error parsing console message: the message is too large to parse"), std::string::npos)
		<< log;
	// 32 such messages parse into some 30 MiB; input is 7 MiB at most.
	EXPECT_LT(probe.most_live, 16u << 20);
	EXPECT_LT(counting.peak.load(), 24u << 20);
	// Buffers gave back their peak, and the parse arena its blocks but the few it keeps, once no
	// message came for a while.
	const auto quiet = std::chrono::steady_clock::now() +
		std::chrono::duration<double>(ConsoleServer::PARSE_IDLE_SECONDS + 0.5);
	while (std::chrono::steady_clock::now() < quiet) {
		server.update();
		usleep(2000);
	}
	EXPECT_LE(server._parse_arena.total_allocated(), ConsoleServer::PARSE_KEPT);
	EXPECT_LT(counting.live.load(),
		8u * (server._settings.client_ring_size + (64u << 10)) + ConsoleServer::PARSE_KEPT + (1u << 20));
}

// Messages waiting from many clients are parsed one at a time, each let go before the next is
// parsed: within one update every receiver sees the values of its own message alone (the next
// message takes the memory the last gave back).
TEST_F(ConsoleServerTest, AnUpdateHoldsOneParsedMessageAtATime)
{
	CountingAllocator counting;
	gorvane::ConsoleServerSettings settings;
	ConsoleServer server(counting, settings);
	struct Probe
	{
		CountingAllocator *counting = nullptr;
		uint32_t update = 0;
		// Per update: the least and most live bytes a receiver saw, and how many it saw.
		std::vector<uint64_t> least, most;
		std::vector<uint32_t> calls;
	} probe;
	probe.counting = &counting;
	server.add_receiver(
		"x",
		[](void *user, DynamicConfigValue &) {
			Probe &p = *static_cast<Probe *>(user);
			if (p.least.size() <= p.update) {
				p.least.resize(p.update + 1, UINT64_MAX);
				p.most.resize(p.update + 1, 0);
				p.calls.resize(p.update + 1, 0);
			}
			const uint64_t live = p.counting->live.load();
			p.least[p.update] = std::min(p.least[p.update], live);
			p.most[p.update] = std::max(p.most[p.update], live);
			++p.calls[p.update];
		},
		&probe);
	std::string text = "{type = \"x\" a = [";
	for (int i = 0; i < 400; ++i)
		text += "0,";
	text += "]}";
	// What one such message takes parsed.
	uint64_t one = 0;
	{
		const uint64_t before = counting.live.load();
		DynamicConfigValue parsed(counting);
		ASSERT_EQ(gorvane::parse_simplified_json({text.data(), uint32_t(text.size())}, parsed), nullptr);
		one = counting.live.load() - before;
	}
	std::vector<std::unique_ptr<TestClient>> clients;
	for (int i = 0; i < 4; ++i)
		clients.push_back(std::make_unique<TestClient>(server.port()));
	update_while_not(server, [&] { return server._clients.size() == 4; });
	ASSERT_EQ(server._clients.size(), 4u);
	std::string frames;
	for (int i = 0; i < 16; ++i)
		frames += text_frame(text);
	for (auto &c : clients)
		c->send(frames);
	// All of it waits in the sockets before the first update that reads it.
	usleep(100000);
	uint32_t handled = 0;
	const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
	while (handled < 64 && std::chrono::steady_clock::now() < end) {
		server.update();
		if (probe.calls.size() > probe.update)
			handled += probe.calls[probe.update];
		++probe.update;
	}
	ASSERT_EQ(handled, 64u);
	bool several = false;
	for (size_t u = 0; u < probe.calls.size(); ++u) {
		if (probe.calls[u] < 2)
			continue;
		several = true;
		EXPECT_LT(probe.most[u] - probe.least[u], one)
			<< "update " << u << ", " << probe.calls[u] << " messages";
	}
	// An update handled several messages, or the test saw nothing.
	EXPECT_TRUE(several);
}

// A message of `unit` repeated in an array, of about `size` bytes.
std::string repeated(const std::string &unit, size_t size)
{
	std::string t = "{type = \"x\" a = [";
	while (t.size() + unit.size() + 2 <= size)
		t += unit;
	return t + "]}";
}

// `{type = "x" v = [e(0), e(1), ...]}` of at most `size` bytes.
std::string array_message(std::string (*element)(uint32_t), size_t size)
{
	std::string t = "{type = \"x\" v = [";
	for (uint32_t i = 0;; ++i) {
		const std::string e = element(i) + ",";
		if (t.size() + e.size() + 2 > size)
			break;
		t += e;
	}
	return t + "]}";
}
std::string one_member(uint32_t k) { return "{\"id\":" + std::to_string(k) + "}"; }
std::string record(uint32_t k)
{
	return "{\"id\":" + std::to_string(k) + ",\"sel\":true,\"name\":\"n_" + std::to_string(k) + "\"}";
}
std::string number(uint32_t k) { return std::to_string(k); }
// `{type = "x" v = [one(0), one(1), ...]}` of `count` elements.
std::string elements(std::string (*element)(uint32_t), uint32_t count)
{
	std::string t = "{type = \"x\" v = [";
	for (uint32_t i = 0; i < count; ++i)
		t += element(i) + ",";
	return t + "]}";
}
std::string nested(int depth)
{
	std::string t;
	for (int i = 0; i < depth; ++i)
		t += "{a:";
	return t + "0" + std::string(size_t(depth), '}');
}
// `{type = "x" v = "..."}` of `size` bytes, `unit` repeated.
std::string text_message(const std::string &unit, size_t size)
{
	std::string t = "{type = \"x\" v = \"";
	while (t.size() + unit.size() + 2 <= size)
		t += unit;
	return t + "\"}";
}

// What a message's "v" holds: an array's elements, a text's bytes, or how deep objects nest.
uint64_t units_of(DynamicConfigValue &v)
{
	if (v.is_array())
		return v.size();
	if (v.is_string())
		return std::strlen(v.to_string_unsafe());
	uint64_t depth = 0;
	for (DynamicConfigValue *p = &v; p->is_object(); p = &(*p)["a"])
		++depth;
	return depth;
}

// The peer name the server gives a test client: "127.0.0.1:<its port>".
std::string peer_of(const TestClient &client)
{
	sockaddr_in addr = {};
	socklen_t size = sizeof(addr);
	getsockname(client._fd, reinterpret_cast<sockaddr *>(&addr), &size);
	return "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

// Messages of every shape a peer may send, each followed by a command on the same connection.
// What tools send passes, whole, whatever its shape's cost a byte: every message up to 32 KiB
// (objects nested to the parser's limit, empty objects and arrays, texts the repair makes four
// times longer), arrays of one-member objects and of records up to 10,000 members, numbers up to
// 1 MiB, texts and scripts up to the largest frame. What takes more than the absolute budget is
// refused with the parse warning naming the peer, and the connection stays and answers. What a
// parse takes, its repair's texts included, is counted as it is taken (a small budget shows the
// repair counted), and the server grows by no more than the budget and the frame's input.
TEST_F(ConsoleServerTest, EachMessageIsParsedWithinAnAbsoluteBudget)
{
	const gorvane::ConsoleServerSettings defaults;
	// The largest frame of the texts' cases, and the budget in the defaults' measure: its text and
	// 1 MiB more (a quarter of the default sizes, so that the sanitizer builds stay quick).
	const uint32_t frame_most = defaults.max_frame / 4;
	const uint32_t text_budget = frame_most + (defaults.parse_budget - defaults.max_frame);
	const size_t largest = frame_most - 8;
	std::string deep;
	for (int i = 0; i < 250; ++i)
		deep += "{a:";
	deep += "0" + std::string(250, '}') + ",";
	const struct
	{
		const char *shape;
		std::string text;
		// What "v" holds when the message passes; 0 when it must be refused.
		uint64_t units;
		uint32_t budget;
		uint32_t max_frame = gorvane::ConsoleServerSettings().max_frame;
	} cases[] = {
		{"objects nested 200 deep", "{type = \"x\" v = " + nested(200) + "}", 200, defaults.parse_budget},
		{"1,000 one-member objects", elements(one_member, 1000), 1000, defaults.parse_budget},
		{"10,000 one-member objects", elements(one_member, 10000), 10000, defaults.parse_budget},
		{"10,000 records", elements(record, 10000), 10000, defaults.parse_budget},
		{"numbers counting up, 1 MiB", array_message(number, 1u << 20), 1, defaults.parse_budget},
		{"empty objects, 32 KiB", repeated("{},", 32u << 10), 1, defaults.parse_budget},
		{"empty arrays, 32 KiB", repeated("[],", 32u << 10), 1, defaults.parse_budget},
		{"nested arrays and objects, 32 KiB", repeated("[[{\"a\":[0]}]],", 32u << 10), 1,
			defaults.parse_budget},
		{"objects 250 deep, 32 KiB", repeated(deep, 32u << 10), 1, defaults.parse_budget},
		{"control bytes, 32 KiB", "{type = \"x\" v = \"" + std::string(32u << 10, '\x01') + "\"}",
			4u * (32u << 10), defaults.parse_budget},
		{"a text as long as the largest frame", text_message("a", largest), 1, text_budget, frame_most},
		{"a script as long as the largest frame",
			text_message("local u = find(\\\"unit_12\\\") if u then u.speed = 0.5 end\\n", largest), 1,
			text_budget, frame_most},
		{"empty objects, 1 MiB", repeated("{},", 1u << 20), 0, defaults.parse_budget},
		{"nested arrays and objects, 1 MiB", repeated("[[{\"a\":[0]}]],", 1u << 20), 0,
			defaults.parse_budget},
		{"objects 250 deep, 1 MiB", repeated(deep, 1u << 20), 0, defaults.parse_budget},
		// The text parses into its own size; its repair makes it four times that, past the budget.
		{"control bytes repaired past the budget",
			"{type = \"x\" v = \"" + std::string(256u << 10, '\x01') + "\"}", 0, 512u << 10},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.shape);
		CountingAllocator counting;
		gorvane::ConsoleServerSettings settings;
		settings.parse_budget = c.budget;
		settings.max_frame = c.max_frame;
		ConsoleServer server(counting, settings);
		Received received;
		struct Got
		{
			int handled = 0;
			uint64_t units = 0;
		} got;
		server.add_receiver(
			"x",
			[](void *user, DynamicConfigValue &m) {
				Got &g = *static_cast<Got *>(user);
				++g.handled;
				// What repeated() makes holds its array in "a".
				g.units = units_of(m["v"]) + units_of(m["a"]);
			},
			&got);
		server.add_receiver("ping", on_typed, &received);
		TestClient client(server.port());
		update_while_not(server, [&] { return server._clients.size() == 1; });
		ASSERT_EQ(server._clients.size(), 1u);
		// Settled: the server's own storage is made.
		for (int i = 0; i < 5; ++i)
			server.update();
		counting.restart_peak();
		const uint64_t before = counting.live.load();
		testing::internal::CaptureStderr();
		const std::string frame = text_frame(c.text);
		const bool sent = client.send_updating(server, frame + text_frame("{type = \"ping\"}"), 60.0);
		update_while_not(server, [&] { return !received.typed.empty(); });
		const std::string log = testing::internal::GetCapturedStderr();
		ASSERT_TRUE(sent);
		EXPECT_EQ(received.typed.size(), 1u) << "the connection did not answer";
		EXPECT_EQ(got.handled, c.units ? 1 : 0);
		if (c.units > 1) {
			EXPECT_EQ(got.units, c.units);
		} else if (c.units == 1) {
			EXPECT_GT(got.units, 0u);
		}
		const std::string refusal =
			"Error parsing console message: the message is too large to parse (console "
			"client " +
			peer_of(client) + ")";
		EXPECT_EQ(log.find(refusal) != std::string::npos, c.units == 0) << log;
		EXPECT_LT(
			counting.peak.load() - before, uint64_t(settings.parse_budget) + 3 * frame.size() + (1u << 20));
	}
}

// What one update leaves of its budget does not refuse a message: eight tools each sending an
// array of 10,000 one-member objects at once (together past the budget) all get it handled, each
// within a few updates once it is whole (one that found the update's rest spent is the first of
// the next).
TEST_F(ConsoleServerTest, ABurstOfAdmittedMessagesFromEightToolsIsAllDelivered)
{
	gorvane::ConsoleServerSettings settings;
	ConsoleServer server(gorvane::memory_globals::default_allocator(), settings);
	struct Got
	{
		uint32_t update = 0;
		std::vector<uint32_t> at;
	} got;
	server.add_receiver(
		"x",
		[](void *user, DynamicConfigValue &m) {
			Got &g = *static_cast<Got *>(user);
			if (units_of(m["v"]) == 10000)
				g.at.push_back(g.update);
		},
		&got);
	std::vector<std::unique_ptr<TestClient>> tools;
	for (int i = 0; i < 8; ++i)
		tools.push_back(std::make_unique<TestClient>(server.port()));
	update_while_not(server, [&] { return server._clients.size() == 8; });
	ASSERT_EQ(server._clients.size(), 8u);
	const std::string frame = text_frame(elements(one_member, 10000));
	testing::internal::CaptureStderr();
	for (auto &t : tools)
		t->send(frame);
	// All of it waits in the sockets before the update that reads it.
	for (int i = 0; i < 10000; ++i) {
		size_t bytes = 0;
		for (ConsoleServer::Client *c : server._clients)
			bytes += bytes_waiting(c->socket._socket);
		if (bytes == 8 * frame.size())
			break;
		usleep(1000);
	}
	// The update that has every frame whole.
	uint32_t whole_at = UINT32_MAX;
	for (got.update = 0; got.update < 2000 && got.at.size() < 8; ++got.update) {
		server.update();
		if (whole_at == UINT32_MAX &&
			std::all_of(server._clients.begin(), server._clients.end(), [&](const ConsoleServer::Client *c) {
				return c->input.size() - c->input_at >= frame.size() || c->framed;
			}))
			whole_at = got.update;
	}
	const std::string log = testing::internal::GetCapturedStderr();
	ASSERT_EQ(got.at.size(), 8u) << log;
	EXPECT_EQ(log.find("too large to parse"), std::string::npos) << log;
	// Every update once all were whole handled one at least (the budget holds three, the update's
	// time fewer on a slow build): none waited behind the others' for more than their number.
	EXPECT_LE(got.at.back(), whole_at + 8);
}

// A client whose whole frame waits its turn behind another's cheap messages, with the next frame
// begun behind it, is not timed for that wait: the next frame is timed from when its turn came, so
// the client stays and its next message is handled. The frame waits because the costly one before
// it was charged most of an update: the cheap peer's messages of that much go first. Messages are
// counted, not time.
TEST_F(ConsoleServerTest, AFrameIsNotTimedWhileTheWholeOneBeforeItWaitsItsTurn)
{
	gorvane::ConsoleServerSettings settings;
	settings.frame_timeout = 0.5;
	settings.parse_budget = 1u << 20;
	ConsoleServer server(gorvane::memory_globals::default_allocator(), settings);
	struct Got
	{
		uint32_t p = 0, q = 0;
		// The cheap messages handled before the second costly one.
		uint32_t q_before_second = 0;
	} got;
	// Each cheap message takes its receiver 25 ms: the update's time allows a few.
	server.add_receiver(
		"q",
		[](void *user, DynamicConfigValue &) {
			++static_cast<Got *>(user)->q;
			usleep(25000);
		},
		&got);
	server.add_receiver(
		"p",
		[](void *user, DynamicConfigValue &) {
			Got &g = *static_cast<Got *>(user);
			if (++g.p == 2)
				g.q_before_second = g.q;
		},
		&got);
	TestClient q(server.port());
	TestClient p(server.port());
	update_while_not(server, [&] { return server._clients.size() == 2; });
	ASSERT_EQ(server._clients.size(), 2u);
	std::string cheap;
	for (int i = 0; i < 300; ++i)
		cheap += text_frame("{type = \"q\"}");
	q.send(cheap);
	// Two frames larger than a read, each of most of an update's parse, and the header of the next.
	const std::string whole = text_frame("{type = \"p\" v = \"" + std::string(600000, 'v') + "\"}");
	const std::string next = text_frame("{type = \"p\" v = \"next\"}");
	ASSERT_TRUE(p.send_updating(server, whole + whole + next.substr(0, 8)));
	update_while_not(server, [&] { return got.p == 2; });
	ASSERT_EQ(got.p, 2u);
	EXPECT_GE(got.q_before_second, 32u) << "the second whole frame waited behind the cheap messages";
	p.send(next.substr(8));
	update_while_not(server, [&] { return got.p == 3 || server._clients.size() != 2; });
	EXPECT_EQ(got.p, 3u);
	EXPECT_EQ(server._clients.size(), 2u) << "the client was dropped for its wait";
}

// A message that finds the update's budget spent is the first one parsed in the next update: two
// peers whose messages take most of the budget each, beside a third sending small ones, take
// turns; neither waits for the other's to run out.
TEST_F(ConsoleServerTest, AMessageThatFindsTheBudgetSpentIsTheNextUpdatesFirst)
{
	gorvane::ConsoleServerSettings settings;
	settings.parse_budget = 1u << 20;
	ConsoleServer server(gorvane::memory_globals::default_allocator(), settings);
	struct Got
	{
		uint32_t update = 0;
		// Per peer (0 and 1 large, 2 small), the updates its messages were handled in.
		std::vector<uint32_t> at[3];
	} got;
	server.add_receiver(
		"x",
		[](void *user, DynamicConfigValue &m) {
			Got &g = *static_cast<Got *>(user);
			g.at[m["peer"].to_integer()].push_back(g.update);
		},
		&got);
	std::vector<std::unique_ptr<TestClient>> peers;
	for (int i = 0; i < 3; ++i) {
		peers.push_back(std::make_unique<TestClient>(server.port()));
		update_while_not(server, [&] { return server._clients.size() == size_t(i + 1); });
	}
	ASSERT_EQ(server._clients.size(), 3u);
	// Some 600 KiB parsed each: two do not fit one update.
	const auto message = [](int peer, uint32_t objects) {
		std::string t = "{type = \"x\" peer = " + std::to_string(peer) + " v = [";
		for (uint32_t i = 0; i < objects; ++i)
			t += one_member(i) + ",";
		return text_frame(t + "]}");
	};
	const int large = 8;
	std::string burst[3];
	for (int i = 0; i < large; ++i) {
		burst[0] += message(0, 1100);
		burst[1] += message(1, 1100);
	}
	for (int i = 0; i < 4 * large; ++i)
		burst[2] += message(2, 1);
	std::vector<std::thread> senders;
	for (int i = 0; i < 3; ++i)
		senders.emplace_back([&, i] { peers[size_t(i)]->send(burst[i]); });
	// All of it is read by the first update that reads.
	for (int i = 0; i < 10000; ++i) {
		size_t bytes = 0;
		for (ConsoleServer::Client *c : server._clients)
			bytes += bytes_waiting(c->socket._socket);
		if (bytes == burst[0].size() + burst[1].size() + burst[2].size())
			break;
		usleep(1000);
	}
	for (std::thread &t : senders)
		t.join();
	for (got.update = 0; got.update < 1000 && got.at[0].size() + got.at[1].size() < 2 * large; ++got.update)
		server.update();
	ASSERT_EQ(got.at[0].size(), size_t(large));
	ASSERT_EQ(got.at[1].size(), size_t(large));
	// The large ones alternate: the k-th of each is handled within a few updates of the other's.
	for (int k = 0; k < large; ++k)
		EXPECT_LE(std::max(got.at[0][k], got.at[1][k]) - std::min(got.at[0][k], got.at[1][k]), 2u) << k;
}

// A peer flooding messages past the budget beside a tool: every message of the tool is answered
// (its scripts and records whatever the flood), its own refusal is warned of naming it, and the
// flood's warnings are limited for its peer alone.
TEST_F(ConsoleServerTest, APeerFloodingRefusedMessagesNeitherDelaysNorSilencesATool)
{
	gorvane::ConsoleServerSettings settings;
	// Small: the flood is refused many times a second.
	settings.parse_budget = 256u << 10;
	ConsoleServer server(gorvane::memory_globals::default_allocator(), settings);
	Received received;
	server.add_receiver("x", on_typed, &received);
	// The flood joins first and takes its turn before the tool's in every update.
	TestClient flood(server.port());
	update_while_not(server, [&] { return server._clients.size() == 1; });
	TestClient tool(server.port());
	update_while_not(server, [&] { return server._clients.size() == 2; });
	ASSERT_EQ(server._clients.size(), 2u);
	server._settings.max_bad_messages = 1000000;
	const std::string refused = text_frame(repeated("{},", 16u << 10));
	std::atomic<bool> stop{false};
	std::thread flooding([&] {
		while (!stop)
			if (::send(flood._fd, refused.data(), refused.size(), MSG_NOSIGNAL) <= 0)
				break;
	});
	testing::internal::CaptureStderr();
	const std::vector<std::string> messages = {
		text_message("local u = find(\\\"unit\\\")\\n", 100u << 10),
		text_message("local u = find(\\\"unit\\\")\\n", 10u << 10),
		elements(record, 200),
		text_message("local u = find(\\\"unit\\\")\\n", 100u << 10),
		elements(one_member, 300),
	};
	const auto start = std::chrono::steady_clock::now();
	const std::string tool_name = peer_of(tool);
	for (size_t i = 0; i < messages.size(); ++i) {
		tool.send(text_frame(messages[i]));
		update_while_not_for(server, tool_name, [&] { return received.typed.size() == i + 1; });
	}
	// The tool's own message past the budget, then one more that passes, once the flood has had
	// more refusals than a peer's limit lets through.
	update_while_not(
		server, [&] { return server._clients[0]->bad_messages > 3 * ConsoleServer::WARNINGS_PER_PEER; });
	tool.send(text_frame(repeated("{},", 16u << 10)) + text_frame(elements(one_member, 10)));
	update_while_not_for(server, tool_name, [&] { return received.typed.size() == messages.size() + 1; });
	const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	stop = true;
	// Ends a send under way (the server is no longer read).
	::shutdown(flood._fd, SHUT_RDWR);
	flooding.join();
	const std::string log = testing::internal::GetCapturedStderr();
	EXPECT_EQ(received.typed.size(), messages.size() + 1) << "the tool was not answered";
	const std::string refusal =
		"Error parsing console message: the message is too large to parse (console client ";
	EXPECT_NE(log.find(refusal + peer_of(tool) + ")"), std::string::npos) << log.substr(0, 4000);
	size_t flood_lines = 0;
	for (size_t at = log.find(refusal + peer_of(flood)); at != std::string::npos;
		 at = log.find(refusal + peer_of(flood), at + 1))
		++flood_lines;
	EXPECT_GT(flood_lines, 0u);
	EXPECT_LE(flood_lines, size_t(ConsoleServer::WARNINGS_PER_PEER) * size_t(seconds + 2.0));
}

// Sixteen peers send lists of ids just under what a message may take, back to back, each costing
// about an update's parse budget; a tool pings beside them. Every ping is sent while at least half
// of the costly peers have a whole list waiting in the server's input (each keeps four coming). It
// is handled before the costly messages that wait (taking turns would make it wait for each of
// them), and every message is delivered in the end. Costly messages handled before the ping are
// counted, not time: a loaded or sanitized host parses slowly, but the order is the same.
TEST_F(ConsoleServerTest, AToolBesideSixteenCostlyPeersIsAnsweredBeforeTheCostlyMessages)
{
	// Under a sanitizer each peer sends two lists, not four: the lists after the first few only wait
	// to be delivered at the end, and every ping still meets half the peers with a list waiting (the
	// test checks that it does), so the order checked is the same at half the parsing.
	constexpr int PEERS = 16, LISTS = test_support::SANITIZED_BUILD ? 2 : 4, PINGS = 5;
	constexpr uint32_t WAITING_AT_LEAST = PEERS / 2;
	std::atomic<uint32_t> big{0};
	_server->add_receiver(
		"big", [](void *user, DynamicConfigValue &) { ++*static_cast<std::atomic<uint32_t> *>(user); }, &big);
	std::vector<std::unique_ptr<TestClient>> peers;
	for (int i = 0; i < PEERS; ++i)
		peers.push_back(std::make_unique<TestClient>(_server->port()));
	TestClient tool(_server->port());
	accept(PEERS + 1);
	// Lists of the type "big" (elements() makes type "x").
	const std::string list =
		"{type = \"big\"" + elements(one_member, 32000).substr(std::strlen("{type = \"x\""));
	std::string lists;
	for (int i = 0; i < LISTS; ++i)
		lists += text_frame(list);
	// The costly peers have said hello first: newcomers that all send costly lists at once would be
	// served as one peer, their first lists one after the other.
	for (auto &p : peers)
		p->send(text_frame("{type = \"hello\"}"));
	update_while_not(*_server, [&] { return _received.fallback.size() == size_t(PEERS); });
	ASSERT_EQ(_received.fallback.size(), size_t(PEERS));
	std::vector<std::thread> writers;
	for (auto &p : peers)
		writers.emplace_back([&p, &lists] { ::send(p->_fd, lists.data(), lists.size(), MSG_NOSIGNAL); });
	// Costly peers (the first accepted) whose next list is whole in the server's input.
	const auto whole_lists_waiting = [&] {
		uint32_t n = 0;
		for (uint32_t i = 0; i < uint32_t(PEERS); ++i) {
			const ConsoleServer::Client &c = *_server->_clients[i];
			gorvane::console_frame::View v;
			n += gorvane::console_frame::decode(c.input.begin() + c.input_at, c.input.size() - c.input_at,
					 _server->_settings.max_frame, v) == gorvane::console_frame::FRAME;
		}
		return n;
	};
	std::vector<uint32_t> costly, met;
	std::vector<double> trips;
	for (int i = 0; i < PINGS; ++i) {
		update_while_not(*_server, [&] { return whole_lists_waiting() >= WAITING_AT_LEAST; });
		met.push_back(whole_lists_waiting());
		const uint32_t big_before = big;
		const auto sent = std::chrono::steady_clock::now();
		tool.send(text_frame("{type = \"ping\"}"));
		uint32_t n = 0;
		while (_received.typed.size() < size_t(i + 1) && n < 1000) {
			_server->update();
			++n;
		}
		trips.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count());
		costly.push_back(big - big_before);
	}
	update_while_not(*_server, [&] { return big == uint32_t(PEERS * LISTS); });
	for (std::thread &w : writers)
		w.join();
	std::sort(costly.begin(), costly.end());
	std::sort(trips.begin(), trips.end());
	const uint32_t least_met = *std::min_element(met.begin(), met.end());
	RecordProperty("median_round_trip_ms", std::to_string(trips[PINGS / 2] * 1000.0));
	std::printf("median round trip %.1f ms, %u costly messages before the answer, %u waiting at least\n",
		trips[PINGS / 2] * 1000.0, costly[PINGS / 2], least_met);
	EXPECT_GE(least_met, WAITING_AT_LEAST) << "every ping met costly lists waiting";
	EXPECT_EQ(_received.typed.size(), size_t(PINGS));
	// A costly message that waits for a fresh budget goes first, and a costly one that starts in the
	// update's time may hold the ping to the next; taking turns, it waited for each costly list
	// waiting.
	EXPECT_LE(costly[PINGS / 2], 2u);
	EXPECT_LE(costly.back(), 3u);
	EXPECT_EQ(big.load(), uint32_t(PEERS * LISTS));
	EXPECT_EQ(_server->_clients.size(), size_t(PEERS + 1));
}

// A tool sends lists of ids just under what a message may take, each once the one before had an
// update's worth of the others' messages after it (its share), beside 1 and beside 30 peers sending
// 64-byte messages back to back until the tool is done. Once the server holds a list whole, it is
// handled after at most about one cheap message of each peer (it starts where the scale stands,
// and the next turn by start is its), not after the cheap peers' messages of an update or more (as
// turns by end alone would have it). Cheap messages handled are counted, not time.
TEST_F(ConsoleServerTest, ACostlyToolBesidePeersSendingCheapMessagesBackToBackHasEveryMessageAnswered)
{
	struct Counts
	{
		// Read by the cheap peers' writers, which keep a bounded lead.
		std::atomic<uint32_t> cheap{0};
		// The cheap messages handled when each list was, and those sent whole by then.
		std::vector<uint32_t> cheap_at_list;
		const std::atomic<uint32_t> *sent = nullptr;
		std::vector<uint32_t> sent_at_list;
	} counts;
	_server->add_receiver(
		"cheap", [](void *user, DynamicConfigValue &) { ++static_cast<Counts *>(user)->cheap; }, &counts);
	_server->add_receiver(
		"big",
		[](void *user, DynamicConfigValue &) {
			Counts &c = *static_cast<Counts *>(user);
			c.cheap_at_list.push_back(c.cheap);
			c.sent_at_list.push_back(*c.sent);
		},
		&counts);
	// 64 bytes with its header.
	const std::string cheap = text_frame("{type = \"cheap\" pad = \"" + std::string(31, 'x') + "\"}");
	ASSERT_EQ(cheap.size(), 64u);
	const std::string list =
		text_frame("{type = \"big\"" + elements(one_member, 30000).substr(std::strlen("{type = \"x\"")));
	constexpr int LISTS = 3;
	for (const uint32_t cheap_peers : {1u, 30u}) {
		counts.cheap = 0;
		counts.cheap_at_list.clear();
		counts.sent_at_list.clear();
		std::vector<std::unique_ptr<TestClient>> peers;
		for (uint32_t i = 0; i < cheap_peers; ++i)
			peers.push_back(std::make_unique<TestClient>(_server->port()));
		TestClient tool(_server->port());
		accept(cheap_peers + 1);
		const std::string tool_name = peer_of(tool);
		// The cheap peers send until the tool is done; their messages sent are counted.
		test_support::CheapSenders senders;
		counts.sent = &senders.sent;
		test_support::start_cheap_senders(
			senders, cheap_peers,
			[&](uint32_t i, const std::string &bytes) {
				return ::send(peers[i]->_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
					ssize_t(bytes.size());
			},
			cheap, counts.cheap);
		// The cheap peers are under way when the tool sends (not fatal: their writers are stopped
		// below).
		test_support::wait_for_cheap_senders(senders, [&] {
			_server->update();
			usleep(1000);
		});
		update_while_not(*_server, [&] { return counts.cheap >= 256; });
		EXPECT_GE(counts.cheap, 256u);
		// Whether the server holds the tool's list whole: from then on the order decides.
		const auto list_whole = [&] {
			for (const ConsoleServer::Client *c : _server->_clients) {
				gorvane::console_frame::View v;
				if (tool_name == c->peer)
					return gorvane::console_frame::decode(c->input.begin() + c->input_at,
							   c->input.size() - c->input_at, _server->_settings.max_frame,
							   v) == gorvane::console_frame::FRAME;
			}
			return false;
		};
		std::vector<uint32_t> cheap_before;
		for (int i = 0; i < LISTS; ++i) {
			const size_t handled = counts.cheap_at_list.size();
			std::thread sending([&] { ::send(tool._fd, list.data(), list.size(), MSG_NOSIGNAL); });
			// The cheap messages handled before the update that completed the list: that update
			// reads before it takes messages.
			uint32_t before_update = counts.cheap;
			bool seen_whole = false;
			update_while_not_for(*_server, tool_name, [&] {
				const bool answered = counts.cheap_at_list.size() != handled;
				if (!seen_whole && (answered || list_whole())) {
					seen_whole = true;
					cheap_before.push_back(before_update);
				}
				before_update = counts.cheap;
				return answered;
			});
			sending.join();
			if (counts.cheap_at_list.size() == handled)
				break;
			// The tool asks for no more than its share: the next list comes once the scale has moved
			// an update's worth past this one (64 cheap messages of each peer).
			const uint32_t share = counts.cheap_at_list.back() + 64 * cheap_peers;
			update_while_not(*_server, [&] { return counts.cheap >= share; });
		}
		const uint32_t total = test_support::stop_cheap_senders(senders, [&] {
			_server->update();
			usleep(1000);
		});
		update_while_not(*_server, [&] { return counts.cheap == total; });
		// Once whole, the list takes the next turn by start: at most about one cheap message of each
		// peer goes before it (taken by end alone, an update's worth of each would).
		const uint32_t bound = 2 * cheap_peers + 4;
		test_support::expect_lists_among_cheap(cheap_peers, size_t(LISTS), cheap_before, counts.cheap_at_list,
			counts.sent_at_list, bound, total, counts.cheap);
		peers.clear();
		tool.close();
		update_while_not(*_server, [&] { return _server->_clients.size() == 0; });
		ASSERT_EQ(_server->_clients.size(), 0u);
	}
}

// A tool sends lists of 30,000 ids one after the other beside 4 and beside 30 peers that each
// connect, send such a list and close, again and again (so that as many lists always wait, each of
// a newcomer). Once the tool's send is done, each of its lists is handled after at most a few of
// theirs, those of the updates that read the rest of it, not after all that keep coming: newcomers
// queue as one peer and the scale moves as they are taken. Their lists still wait when the tool's
// last is handled. Lists handled are counted, not time.
TEST_F(ConsoleServerTest, ACostlyToolBesidePeersThatConnectSendAListAndCloseHasEveryListAnswered)
{
	struct Counts
	{
		std::atomic<uint32_t> newcomers{0};
		// The newcomers' lists handled when each of the tool's was, and how many were still waiting.
		std::vector<uint32_t> newcomers_at_list;
		std::vector<int64_t> waiting_at_list;
		const test_support::ReconnectingSenders *senders = nullptr;
		// The newcomers' lists handled before the senders started.
		uint32_t base = 0;
	} counts;
	_server->add_receiver(
		"hello", [](void *, DynamicConfigValue &) {}, nullptr);
	_server->add_receiver(
		"big", [](void *user, DynamicConfigValue &) { ++static_cast<Counts *>(user)->newcomers; }, &counts);
	_server->add_receiver(
		"tool",
		[](void *user, DynamicConfigValue &) {
			Counts &c = *static_cast<Counts *>(user);
			c.newcomers_at_list.push_back(c.newcomers);
			c.waiting_at_list.push_back(int64_t(c.senders->sent()) - int64_t(c.newcomers - c.base));
		},
		&counts);
	const std::string ids = elements(one_member, 30000).substr(std::strlen("{type = \"x\""));
	const std::string list = text_frame("{type = \"big\"" + ids);
	const std::string tools_list = text_frame("{type = \"tool\"" + ids);
	// Updates that read what the system holds of the list once it is sent, and the one under way.
	const uint32_t reading_updates = uint32_t(list.size() / _server->_settings.read_budget) + 3;
	const uint32_t bound = 2 * reading_updates + 4;
	constexpr size_t LISTS = 3;
	for (const uint32_t peers : {4u, 30u}) {
		SCOPED_TRACE(std::to_string(peers) + " reconnecting peers");
		counts.newcomers = 0;
		counts.newcomers_at_list.clear();
		counts.waiting_at_list.clear();
		TestClient tool(_server->port());
		accept(1);
		const std::string tool_name = peer_of(tool);
		tool.send(text_frame("{type = \"hello\"}"));
		update_while_not(*_server, [&] { return _server->_clients[0]->framed; });
		auto senders = std::make_unique<test_support::ReconnectingSenders>(
			uint16_t(_server->port()), peers, list, counts.newcomers);
		counts.base = counts.newcomers;
		counts.senders = senders.get();
		// They are under way when the tool sends.
		update_while_not(*_server, [&] { return counts.newcomers >= peers; });
		ASSERT_GE(counts.newcomers, peers);
		std::vector<uint32_t> before;
		for (size_t i = 0; i < LISTS; ++i) {
			std::atomic<bool> sent{false};
			std::thread sending([&] {
				::send(tool._fd, tools_list.data(), tools_list.size(), MSG_NOSIGNAL);
				sent = true;
			});
			// Past a few times the bound the tool is taken never to be answered.
			update_while_not_for(*_server, tool_name, [&] {
				if (before.size() == i && sent)
					before.push_back(counts.newcomers);
				return counts.newcomers_at_list.size() > i ||
					(before.size() > i && counts.newcomers > before[i] + 4 * bound);
			});
			// Ends a send under way when the list was not taken.
			if (counts.newcomers_at_list.size() == i)
				::shutdown(tool._fd, SHUT_RDWR);
			sending.join();
			ASSERT_EQ(counts.newcomers_at_list.size(), i + 1)
				<< "the tool's list " << i << " was not handled after "
				<< (before.size() > i ? counts.newcomers - before[i] : 0) << " of the newcomers'";
			// Handled before the sending thread said it had sent: counted from where it was handled.
			if (before.size() == i)
				before.push_back(counts.newcomers_at_list[i]);
			EXPECT_LE(counts.newcomers_at_list[i] - before[i], bound) << "list " << i;
			EXPECT_GT(counts.waiting_at_list[i], 0) << "the newcomers had lists waiting";
			std::printf(
				"[ figures  ] %u reconnecting peers: list %zu handled after %u of theirs (bound %u)\n", peers,
				i, counts.newcomers_at_list[i] - before[i], bound);
		}
		senders.reset();
		counts.senders = nullptr;
		tool.close();
		update_while_not(*_server, [&] { return _server->_clients.empty(); });
		ASSERT_TRUE(_server->_clients.empty());
	}
}

// Sends `bytes` from each of `clients` side by side, as the server reads them: it is updated while
// every socket is full. done(client) runs as soon as a client's last byte is taken, before the next
// update. False when a send failed, or when IDLE_UPDATES updates in a row took none of the bytes.
template <class Done>
bool send_side_by_side(
	ConsoleServer &server, const std::vector<TestClient *> &clients, const std::string &bytes, Done done)
{
	std::vector<int> fds;
	for (const TestClient *c : clients)
		fds.push_back(c->_fd);
	return test_support::send_side_by_side(
		fds, bytes,
		[&] {
			server.update();
			usleep(1000);
		},
		[&](size_t i) { done(*clients[i]); }, IDLE_UPDATES);
}

// Peers that connected before a tool each send a list of 20,000 ids (some 0.6 of what an update may
// parse: an update takes one, and cuts the next short) and close; once the server knows they have
// gone, the tool sends its first list (a newcomer's, as theirs, a byte longer). Once the server
// holds it whole it is handled after at most a few of theirs (a turn by start by connection order
// comes once in four), not after the backlog of peers nobody waits for an answer from (by the order
// of connection and of arrival alone it waited for every one). Their lists are all handled. Lists
// handled are counted, not time.
TEST_F(ConsoleServerTest, AToolsFirstListGoesBeforeTheListsOfPeersThatSentAndClosed)
{
	constexpr uint32_t PEERS = 30;
	std::vector<std::unique_ptr<TestClient>> peers;
	for (uint32_t i = 0; i < PEERS; ++i)
		peers.push_back(std::make_unique<TestClient>(_server->port()));
	TestClient tool(_server->port());
	accept(PEERS + 1);
	struct Counts
	{
		ConsoleServer *server;
		std::string tool_name;
		// The lists of peers gone handled, those of them handled while the tool's list waited whole in
		// the server's input, and how many were handled when the tool's was.
		uint32_t gone = 0;
		uint32_t ahead = 0;
		std::vector<uint32_t> gone_at_tool;
	} counts{_server, peer_of(tool), 0, 0, {}};
	_server->add_receiver(
		"go",
		[](void *user, DynamicConfigValue &) {
			Counts &c = *static_cast<Counts *>(user);
			++c.gone;
			if (!c.gone_at_tool.empty())
				return;
			for (const ConsoleServer::Client *client : c.server->_clients) {
				gorvane::console_frame::View v;
				if (c.tool_name == client->peer &&
					gorvane::console_frame::decode(client->input.begin() + client->input_at,
						client->input.size() - client->input_at, c.server->_settings.max_frame,
						v) == gorvane::console_frame::FRAME)
					++c.ahead;
			}
		},
		&counts);
	_server->add_receiver(
		"big",
		[](void *user, DynamicConfigValue &) {
			Counts &c = *static_cast<Counts *>(user);
			c.gone_at_tool.push_back(c.gone);
		},
		&counts);
	// Their text fills its frame, so the tool's, a byte longer, takes a longer frame: it is not
	// expected to end first.
	std::string theirs = "{type = \"go\"" + elements(one_member, 20000).substr(std::strlen("{type = \"x\""));
	theirs.append((4 - theirs.size() % 4) % 4, ' ');
	std::string tools = theirs;
	tools.replace(tools.find("go"), 2, "big");
	const std::string list = text_frame(theirs);
	const std::string tools_list = text_frame(tools);
	ASSERT_GT(tools_list.size(), list.size());
	// A read pass takes a whole list.
	ASSERT_LT(list.size(), _server->_settings.read_budget);
	std::vector<TestClient *> senders;
	for (const std::unique_ptr<TestClient> &p : peers)
		senders.push_back(p.get());
	// Each ends its side with its last byte: the server reads the end with the list.
	ASSERT_TRUE(
		send_side_by_side(*_server, senders, list, [](TestClient &p) { ::shutdown(p._fd, SHUT_WR); }));
	// The server knows they have gone: every client it still holds but the tool closed.
	const auto all_closed = [&] {
		for (const ConsoleServer::Client *c : _server->_clients)
			if (counts.tool_name != c->peer && !c->peer_closed)
				return false;
		return true;
	};
	update_while_not(*_server, all_closed);
	ASSERT_TRUE(all_closed());
	ASSERT_LE(counts.gone, PEERS / 2) << "lists handled before the tool sent";
	ASSERT_TRUE(send_side_by_side(*_server, {&tool}, tools_list, [](TestClient &) {}));
	update_while_not(*_server, [&] { return !counts.gone_at_tool.empty(); });
	ASSERT_EQ(counts.gone_at_tool.size(), 1u) << "the tool's list was handled";
	constexpr uint32_t BOUND = 4;
	const uint32_t waiting = PEERS - (counts.gone_at_tool[0] - counts.ahead);
	EXPECT_GT(waiting, BOUND) << "their lists waited when the server held the tool's whole";
	EXPECT_LE(counts.ahead, BOUND) << "lists of peers gone handled before the tool's";
	std::printf("[ figures  ] the tool's list handled after %u of the %u lists of peers gone waiting\n",
		counts.ahead, waiting);
	update_while_not(*_server, [&] { return counts.gone == PEERS; });
	EXPECT_EQ(counts.gone, PEERS) << "the lists of peers gone are handled";
	tool.close();
	update_while_not(*_server, [&] { return _server->_clients.empty(); });
	ASSERT_TRUE(_server->_clients.empty());
}

// Standard output captured for a scope, and let go when it ends (on a failed assertion too).
struct StdoutCaptured
{
	StdoutCaptured() { testing::internal::CaptureStdout(); }
	~StdoutCaptured() { testing::internal::GetCapturedStdout(); }
};

// A host that logs every message it receives, as a game logs the commands it runs, or echoes it
// to all, with 16 tools listening: a large message (its log line cut when past the line the
// console sends, with a marker saying so) reaches every tool, none is dropped for it or for the
// small one after it, and what waits for them is held once for all, not once each.
TEST_F(ConsoleServerTest, AHostLoggingOrEchoingALargeMessageKeepsItsListeningTools)
{
	const struct
	{
		const char *message;
		size_t size;
		bool echo;
		bool cut;
		// What may wait for a tool past the grace (the echo's is made smaller than the message, as a
		// 5 MiB one is to the default).
		uint32_t max_output;
	} cases[] = {
		{"a 5 MiB script logged", 5u << 20, false, true, 4u << 20},
		{"a 500 KiB script logged", 500u << 10, false, false, 4u << 20},
		{"a 1.5 MiB script echoed", 1536u << 10, true, false, 1u << 20},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.message);
		CountingAllocator counting;
		gorvane::ConsoleServerSettings settings;
		settings.max_output = c.max_output;
		// The tools read only once the host handled both messages: on a loaded machine under a
		// sanitizer that takes longer than the default grace, which would end them for it.
		settings.output_grace = 600.0;
		ConsoleServer server(counting, settings);
		struct Host
		{
			ConsoleServer *server;
			int handled = 0;
		} host{&server};
		server.add_receiver(
			nullptr,
			[](void *user, DynamicConfigValue &m) {
				gorvane::Array<char> text(gorvane::memory_globals::default_allocator());
				gorvane::JsonWriter::write(m, text, true);
				text.push_back(0);
				gorvane::logging::log(gorvane::LOG_INFO, "Host", text.begin());
				++static_cast<Host *>(user)->handled;
			},
			&host);
		if (c.echo)
			server.add_receiver(
				nullptr,
				[](void *user, DynamicConfigValue &m) {
					Host &h = *static_cast<Host *>(user);
					h.server->send_with_binary_data(m, nullptr, 0, 0, nullptr);
					++h.handled;
				},
				&host);
		std::vector<std::unique_ptr<TestClient>> tools;
		for (int i = 0; i < 17; ++i)
			tools.push_back(std::make_unique<TestClient>(server.port()));
		TestClient &sender = *tools.back();
		update_while_not(server, [&] { return server._clients.size() == 17; });
		ASSERT_EQ(server._clients.size(), 17u);
		server.install();
		std::unique_ptr<StdoutCaptured> log = std::make_unique<StdoutCaptured>();
		// What the server holds besides the parse arena and the input: the output.
		const auto output = [&server, &counting] {
			uint64_t other = server._parse_arena.total_allocated();
			for (const ConsoleServer::Client *client : server._clients)
				other += client->input.capacity();
			return counting.live.load() - other;
		};
		const uint64_t before = output();
		std::string script = text_message("local u = find(\\\"unit_12\\\")\\n", c.size);
		script.replace(script.find("type = \"x\""), 10, "type = \"big\"");
		ASSERT_TRUE(sender.send_updating(server, text_frame(script) + text_frame("{type = \"mark\"}")));
		update_while_not(server, [&] { return host.handled == 2; });
		log.reset();
		ASSERT_EQ(host.handled, 2);
		// Nobody reads yet: what waits for the tools is what the server holds.
		uint64_t most = output();
		for (int i = 0; i < 10; ++i) {
			server.update();
			most = std::max(most, output());
		}
		// Every tool (the sender too) reads: the large line (whole or cut), then the mark's (the
		// server's own lines may come between).
		const auto next_line = [&server](TestClient &t, const char *with) {
			for (std::string line = t.next_text(server, 20.0); !line.empty();
				 line = t.next_text(server, 20.0))
				if (line.find(with) != std::string::npos)
					return line;
			return std::string();
		};
		const char *large = c.echo ? "\"type\" : \"big\"" : "\"system\" : \"Host\"";
		const char *mark = c.echo ? "\"type\" : \"mark\"" : "mark";
		// All read at once, as tools do, until each has the mark, or until updates stop bringing
		// them anything (a loopback send arrives before the round ends, however loaded the machine).
		uint64_t arrived = 0;
		test_support::update_until_done_or_idle(
			[&] {
				return std::all_of(tools.begin(), tools.end(), [&](const std::unique_ptr<TestClient> &t) {
					// The mark's frame comes last.
					const size_t n = t->_input.size();
					return t->_input.find("mark", n > 512 ? n - 512 : 0) != std::string::npos;
				});
			},
			[&] {
				server.update();
				for (auto &t : tools) {
					char buffer[65536];
					for (ssize_t n; (n = ::recv(t->_fd, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0;) {
						t->_input.append(buffer, size_t(n));
						arrived += uint64_t(n);
					}
				}
			},
			[&] { return arrived; }, 5000);
		for (auto &t : tools) {
			const std::string line = next_line(*t, large);
			ASSERT_GT(line.size(), c.cut ? ConsoleServer::LOG_LINE_SENT : c.size * 9 / 10);
			EXPECT_EQ(line.find("[line cut: ") != std::string::npos, c.cut) << line.substr(line.size() - 200);
			EXPECT_NE(next_line(*t, mark), "");
		}
		for (int i = 0; i < 50; ++i) {
			server.update();
			usleep(2000);
		}
		server.uninstall();
		EXPECT_EQ(server._clients.size(), 17u) << "listening tools were dropped";
		// The line's frame once (its JSON escapes the script's quotes and backslashes again), not
		// once for each of the 17 clients; the message's parse is let go by then.
		const uint64_t line = (c.cut ? ConsoleServer::LOG_LINE_SENT : c.size) * 5 / 4;
		EXPECT_LT(most - before, 3 * line + (1u << 20));
	}
}

// Peers that each sent a frame that did not parse and went quiet are silent peers: a table full
// of them gives way to new tools.
TEST_F(ConsoleServerTest, PeersWhoseFramesWereAllRefusedGiveWayToNewTools)
{
	gorvane::ConsoleServerSettings settings;
	ConsoleServer server(gorvane::memory_globals::default_allocator(), settings);
	Received received;
	server.add_receiver("ping", on_typed, &received);
	std::vector<std::unique_ptr<TestClient>> refused;
	testing::internal::CaptureStderr();
	for (uint32_t i = 0; i < settings.max_clients; ++i) {
		refused.push_back(std::make_unique<TestClient>(server.port()));
		refused.back()->send(text_frame("not json"));
		update_while_not(
			server, [&] { return server._clients.size() == i + 1 && server._clients[i]->framed; });
	}
	testing::internal::GetCapturedStderr();
	ASSERT_EQ(server._clients.size(), settings.max_clients);
	std::vector<std::unique_ptr<TestClient>> tools;
	for (int i = 0; i < 5; ++i) {
		tools.push_back(std::make_unique<TestClient>(server.port()));
		tools.back()->send(text_frame("{type = \"ping\"}"));
		update_while_not(server, [&] { return received.typed.size() == size_t(i + 1); });
	}
	EXPECT_EQ(received.typed.size(), 5u) << "new tools found no place";
}

// Peer text is repaired on its way in: a receiver that logs it writes no control byte to the
// terminal, and what goes out to the clients is valid UTF-8 with controls escaped.
TEST_F(ConsoleServerTest, PeerTextIsRepairedInAndEscapedOut)
{
	struct Echo
	{
		std::string text;
	} echo;
	_server->add_receiver(
		"say",
		[](void *user, DynamicConfigValue &m) {
			static_cast<Echo *>(user)->text = m["text"].to_string_unsafe();
			gorvane::logging::log(0, "Test", m["text"].to_string_unsafe());
		},
		&echo);
	_server->install();
	TestClient client(_server->port());
	accept(1);
	testing::internal::CaptureStdout();
	client.send(text_frame("{type = \"say\" text = \"a\x1b[2J\x07 \\u001b]0;x\\u0007 \xff\xc0\xaf z\"}"));
	for (int i = 0; i < 500 && echo.text.empty(); ++i) {
		_server->update();
		usleep(2000);
	}
	const std::string sent = client.next_text(*_server);
	const std::string terminal = testing::internal::GetCapturedStdout();
	_server->uninstall();
	EXPECT_EQ(echo.text, "a\\x1b[2J\\x07 \\x1b]0;x\\x07 \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd z");
	for (const std::string &out : {terminal, sent, echo.text}) {
		EXPECT_TRUE(std::none_of(out.begin(), out.end(), [](char c) {
			return (unsigned char)c < 0x20 && c != '\n';
		})) << out;
		EXPECT_EQ(out.find('\xff'), std::string::npos) << out;
	}
	EXPECT_NE(sent.find("\"message\" : \"a\\\\x1b[2J"), std::string::npos) << sent;
}

// A peer that makes the server warn on every message: at most ten warnings a second, then one
// line of how many were dropped.
TEST_F(ConsoleServerTest, WarningsAboutPeersAreLimited)
{
	TestClient client(_server->port());
	accept(1);
	_server->_settings.max_bad_messages = 1000;
	testing::internal::CaptureStderr();
	testing::internal::CaptureStdout();
	std::string bad;
	for (int i = 0; i < 40; ++i)
		bad += text_frame("?");
	client.send(bad + text_frame("{type = \"ping\"}"));
	update_until(1, 0);
	usleep(1100000);
	client.send(text_frame("?"));
	for (int i = 0; i < 20; ++i) {
		_server->update();
		usleep(2000);
	}
	const std::string errors = testing::internal::GetCapturedStderr();
	const std::string warnings = testing::internal::GetCapturedStdout();
	size_t count = 0;
	for (size_t at = errors.find("Error parsing console message"); at != std::string::npos;
		 at = errors.find("Error parsing console message", at + 1))
		++count;
	EXPECT_EQ(count, 11u) << errors;
	EXPECT_NE(warnings.find("30 more warnings about console client " + peer_of(client) + " were dropped"),
		std::string::npos)
		<< warnings;
}

// Fifty flooders connect again and again, in waves, each sending messages that do not parse and
// leaving, beside two newcomers: tool A is heard once and then sends a bad message, tool B sends a
// bad message first. Every reconnecting flooder is a peer not heard from yet, and two waves use up a
// second's limit before the tools' warnings come; but first warnings are logged in the order they
// came, and the tools' wait for the next second, ahead of the waves that follow. The server writes
// at most 100 lines a second whatever the flooders do.
TEST_F(ConsoleServerTest, BothNewcomersWarningsAreLoggedBesideFiftyReconnectingFlooders)
{
	constexpr int FLOODERS = 50;
	const std::string bad = text_frame("{nope") + text_frame("{nope");
	const uint32_t port = _server->port();
	const std::string ping = text_frame("{type = \"ping\"}");
	TestClient a(port);
	accept(1);
	a.send(ping);
	update_while_not(*_server, [&] { return _received.typed.size() == 1; });
	ASSERT_EQ(_received.typed.size(), 1u);
	// A wave: every flooder comes, sends its bad messages and leaves; the server takes them all (those
	// past the table give their places to the next).
	uint32_t connects = 0;
	const auto wave = [&](size_t staying) {
		std::vector<int> fds(FLOODERS, -1);
		for (int &fd : fds) {
			fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
			sockaddr_in addr = {};
			addr.sin_family = AF_INET;
			addr.sin_port = htons(uint16_t(port));
			addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
			if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0 &&
				::send(fd, bad.data(), bad.size(), MSG_NOSIGNAL) == ssize_t(bad.size()))
				++connects;
		}
		for (int fd : fds)
			::close(fd);
		update_while_not(*_server, [&] { return _server->_clients.size() == staying; });
		return _server->_clients.size() == staying;
	};
	testing::internal::CaptureStderr();
	testing::internal::CaptureStdout();
	const auto start = std::chrono::steady_clock::now();
	const bool first_waves = wave(1) && wave(1);
	a.send(text_frame("{tool A"));
	TestClient b(port);
	b.send(text_frame("{tool B") + ping);
	update_while_not(*_server, [&] { return _received.typed.size() == 2; });
	const bool later_waves = wave(2) && wave(2);
	// A first warning waits behind at most one of every other peer's.
	update_for(*_server, 2.0);
	const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	const std::string log = testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
	EXPECT_TRUE(first_waves && later_waves) << "the server took every wave";
	EXPECT_EQ(_received.typed.size(), 2u) << "both tools were heard";
	EXPECT_EQ(connects, uint32_t(4 * FLOODERS));
	for (const TestClient *tool : {&a, &b})
		EXPECT_NE(log.find("(console client " + peer_of(*tool) + ")"), std::string::npos)
			<< peer_of(*tool) << "\n"
			<< log.substr(0, 3000);
	const size_t lines = size_t(std::count(log.begin(), log.end(), '\n'));
	EXPECT_LE(double(lines), 100 * (seconds + 1)) << log.substr(0, 3000);
	EXPECT_GE(lines, size_t(ConsoleServer::WARNINGS_PER_PEER)) << "the flood was logged";
}

// Peers not heard from yet share a room for their warnings; once fillers spent it, each holder's
// first warning is held by its peer, which stays. When room comes the held ones are logged in the
// order they came (the shared order of first warnings), not in the order of the server's table:
// the holders send in the reverse of the order they connected, each once the server has taken the
// one before. Counted in warnings taken, not in time; the room is a second's, so holders that come
// in a window of their own are logged at once, in the same order.
TEST_F(ConsoleServerTest, HeldFirstWarningsAreLoggedInTheOrderTheyCame)
{
	constexpr uint32_t FILLERS = ConsoleServer::WARNINGS_PER_PEER;
	constexpr uint32_t HOLDERS = 6;
	const uint32_t port = _server->port();
	std::vector<std::unique_ptr<TestClient>> peers;
	for (uint32_t i = 0; i < FILLERS + HOLDERS; ++i)
		peers.emplace_back(new TestClient(port));
	accept(FILLERS + HOLDERS);
	// Whether the server took the peer's bad message: its own limit counted a warning.
	const auto taken = [&](const TestClient &peer) {
		const std::string name = peer_of(peer);
		for (const ConsoleServer::Client *c : _server->_clients) {
			if (name == c->peer)
				return c->warnings._logged > 0;
		}
		return false;
	};
	testing::internal::CaptureStderr();
	for (uint32_t i = 0; i < FILLERS; ++i)
		peers[i]->send(text_frame("{nope"));
	update_while_not(*_server, [&] {
		return std::all_of(peers.begin(), peers.begin() + FILLERS, [&](const auto &p) { return taken(*p); });
	});
	std::vector<std::string> sent;
	for (uint32_t k = 0; k < HOLDERS; ++k) {
		TestClient &holder = *peers[FILLERS + HOLDERS - 1 - k];
		holder.send(text_frame("{nope"));
		update_while_not(*_server, [&] { return taken(holder); });
		sent.push_back("(console client " + peer_of(holder) + ")");
	}
	update_while_not(*_server, [&] { return _server->_firsts.held == 0; });
	const std::string log = testing::internal::GetCapturedStderr();
	EXPECT_EQ(test_support::order_of_appearance(log, sent), sent) << log.substr(0, 3000);
}

// The crash road's wait for a first console: bounded by its seconds, and said in an info line.
TEST_F(ConsoleServerTest, WaitForConnectionSaysHowLongItWaited)
{
	const auto waited = [this](float seconds) {
		testing::internal::CaptureStdout();
		_server->wait_for_connection(seconds);
		const std::string log = testing::internal::GetCapturedStdout();
		std::smatch m;
		if (!std::regex_search(log, m,
				std::regex(
					"\\[ConsoleServer\\] Waited ([0-9]+\\.[0-9]{6}) seconds for a console connection\n")))
			return log.empty() ? -1.0 : -2.0;
		return std::stod(m[1]);
	};
	EXPECT_EQ(waited(0.0f), -1.0);
	const double alone = waited(0.05f);
	EXPECT_GE(alone, 0.05);
	TestClient client(_server->port());
	accept(1);
	EXPECT_EQ(waited(5.0f), 0.0);
}

TEST_F(ConsoleServerTest, ListensOnLoopbackOnly)
{
	sockaddr_in addr = {};
	socklen_t size = sizeof(addr);
	ASSERT_EQ(getsockname(_server->_listen_socket._socket, reinterpret_cast<sockaddr *>(&addr), &size), 0);
	EXPECT_EQ(ntohl(addr.sin_addr.s_addr), INADDR_LOOPBACK);
}

size_t open_descriptors()
{
	size_t n = 0;
	for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
		(void)entry;
		++n;
	}
	return n;
}

// A console relay on the loopback: the server in relay mode connects out to it.
class Relay
{
public:
	Relay()
	{
		_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_in addr = {};
		addr.sin_family = AF_INET;
		addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		EXPECT_EQ(::bind(_fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
		EXPECT_EQ(::listen(_fd, 4), 0);
		socklen_t size = sizeof(addr);
		EXPECT_EQ(getsockname(_fd, reinterpret_cast<sockaddr *>(&addr), &size), 0);
		port = ntohs(addr.sin_port);
	}
	~Relay() { ::close(_fd); }
	// Updates the server until it connects here; -1 when it has not within the seconds.
	int accept(ConsoleServer &server, double seconds)
	{
		const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
		while (std::chrono::steady_clock::now() < end) {
			server.update();
			pollfd p = {_fd, POLLIN, 0};
			if (poll(&p, 1, 10) > 0)
				return ::accept4(_fd, nullptr, nullptr, SOCK_CLOEXEC);
		}
		return -1;
	}

	int _fd;
	uint32_t port = 0;
};

TEST_F(ConsoleServerTest, InRelayModeItConnectsOutSpeaksBothWaysAndReconnects)
{
	Relay relay;
	gorvane::ConsoleServerSettings settings;
	settings.relay_mode = true;
	settings.relay = {gorvane::socket_address::LOOPBACK, relay.port};
	ConsoleServer server(gorvane::memory_globals::default_allocator(), settings);
	EXPECT_TRUE(server.is_ready());
	Received received;
	server.add_receiver("ping", on_typed, &received);

	const int first = relay.accept(server, 5.0);
	ASSERT_GE(first, 0) << "the server never connected to its relay";
	TestClient tool(TestClient::Accepted{first});
	tool.send(text_frame("{type = \"ping\" n = 7}"));
	for (int i = 0; i < 500 && received.typed.empty(); ++i) {
		server.update();
		usleep(2000);
	}
	EXPECT_EQ(received.typed, std::vector<std::string>{"{ \"n\" : 7, \"type\" : \"ping\"}"});

	server.install();
	testing::internal::CaptureStdout();
	gorvane::logging::log(0, "Test", "through the relay");
	testing::internal::GetCapturedStdout();
	EXPECT_EQ(tool.next_text(server),
		"{ \"level\" : \"info\", \"message\" : \"through the relay\", \"system\" : \"Test\", \"type\" : "
		"\"message\"}");
	server.uninstall();

	// While connected it makes no second connection; once the relay drops it, it connects again.
	pollfd p = {relay._fd, POLLIN, 0};
	for (int i = 0; i < 70; ++i) {
		server.update();
		usleep(10000);
	}
	EXPECT_EQ(poll(&p, 1, 0), 0);
	tool.close();
	const int second = relay.accept(server, 5.0);
	EXPECT_GE(second, 0) << "the server did not connect again after its relay dropped it";
	if (second >= 0)
		::close(second);
}

// The sockets of this process in the system's table that are still connecting (SYN sent) to the
// port, by their local port.
std::vector<uint32_t> connecting_to(uint32_t port)
{
	std::vector<uint32_t> local;
	std::FILE *f = std::fopen("/proc/net/tcp", "r");
	if (!f)
		return local;
	char line[512];
	while (std::fgets(line, sizeof(line), f)) {
		unsigned local_port = 0, remote_port = 0, state = 0;
		if (std::sscanf(line, " %*d: %*8x:%x %*8x:%x %x", &local_port, &remote_port, &state) == 3 &&
			remote_port == port && state == 2)
			local.push_back(local_port);
	}
	std::fclose(f);
	return local;
}

// A relay slow to answer (its accept queue full, so the first connection request goes unanswered
// until the system sends it again a second later): the server keeps that one connect under way
// across updates instead of giving it up within milliseconds, and it becomes the relay client.
TEST_F(ConsoleServerTest, InRelayModeAConnectUnderWayIsKeptUntilTheRelayAnswers)
{
	Alarm alarm(60);
	const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_in addr = {};
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
	ASSERT_EQ(::listen(listener, 0), 0);
	socklen_t size = sizeof(addr);
	ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &size), 0);
	const uint32_t port = ntohs(addr.sin_port);
	// One finished connection fills the queue of a listener with a backlog of 0.
	const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);

	gorvane::ConsoleServerSettings settings;
	settings.relay_mode = true;
	settings.relay = {gorvane::socket_address::LOOPBACK, port};
	ConsoleServer server(gorvane::memory_globals::default_allocator(), settings);
	// Watch the server's connects while the relay does not answer.
	std::vector<uint32_t> seen;
	const auto start = std::chrono::steady_clock::now();
	uint32_t kept = 0;
	while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1800)) {
		server.update();
		for (uint32_t p : connecting_to(port))
			if (std::find(seen.begin(), seen.end(), p) == seen.end())
				seen.push_back(p);
		usleep(5000);
	}
	const std::vector<uint32_t> now = connecting_to(port);
	if (now.size() == 1 && std::find(seen.begin(), seen.end(), now[0]) != seen.end() && seen.size() == 1)
		kept = now[0];
	EXPECT_NE(kept, 0u) << "no single connect was kept under way (" << seen.size() << " seen)";
	// The relay answers now: the connect under way completes when its request is sent again.
	const int first = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
	ASSERT_GE(first, 0);
	::close(first);
	int relay_side = -1;
	for (int i = 0; i < 1000 && relay_side < 0; ++i) {
		server.update();
		pollfd p = {listener, POLLIN, 0};
		if (poll(&p, 1, 5) > 0)
			relay_side = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
	}
	ASSERT_GE(relay_side, 0) << "the server never reached its relay";
	sockaddr_in peer = {};
	socklen_t peer_size = sizeof(peer);
	ASSERT_EQ(getpeername(relay_side, reinterpret_cast<sockaddr *>(&peer), &peer_size), 0);
	EXPECT_EQ(ntohs(peer.sin_port), kept);
	for (int i = 0; i < 500 && server._clients.size() == 0; ++i) {
		server.update();
		usleep(2000);
	}
	EXPECT_EQ(server._clients.size(), 1u);
	::close(relay_side);
	::close(filler);
	::close(listener);
}

// Over a link where a connect takes longer than a burst of tries (about a second here), the relay
// is reached, and reached again after it drops the connection.
TEST_F(ConsoleServerTest, InRelayModeARelayOverASlowLinkIsReachedAndReachedAgain)
{
	const test_support::SlowLoopbackRun run = test_support::run_on_slow_loopback([] {
		const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_in addr = {};
		addr.sin_family = AF_INET;
		addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t size = sizeof(addr);
		if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
			::listen(listener, 4) != 0 ||
			getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &size) != 0)
			return 10;
		gorvane::ConsoleServerSettings settings;
		settings.relay_mode = true;
		settings.relay = {gorvane::socket_address::LOOPBACK, uint32_t(ntohs(addr.sin_port))};
		ConsoleServer server(gorvane::memory_globals::default_allocator(), settings);
		// Updates until the relay sees a connection and the server counts it as its client.
		auto reach = [&] {
			int relay_side = -1;
			const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
			while (std::chrono::steady_clock::now() < end) {
				server.update();
				pollfd p = {listener, POLLIN, 0};
				if (relay_side < 0 && poll(&p, 1, 10) > 0)
					relay_side = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
				if (relay_side >= 0 && server._clients.size() == 1)
					return relay_side;
			}
			if (relay_side >= 0)
				::close(relay_side);
			return -1;
		};
		const int first = reach();
		if (first < 0)
			return 1;
		::close(first);
		for (int i = 0; i < 500 && server._clients.size() != 0; ++i, usleep(2000))
			server.update();
		const int second = reach();
		if (second < 0)
			return 2;
		::close(second);
		::close(listener);
		return 0;
	});
	if (!run.ran)
		GTEST_SKIP() << run.why_not;
	EXPECT_EQ(run.exit_code, 0) << "1: the relay was never reached; 2: not reached again after the drop";
}

// A relay that accepts each connection and closes it at once: the connection that ended soon
// after it opened is followed by the back-off (0.5 s, then doubling), not a connect every update.
TEST_F(ConsoleServerTest, InRelayModeARelayThatClosesAtOnceIsAskedAgainOnlyAfterTheBackOff)
{
	Relay relay;
	gorvane::ConsoleServerSettings settings;
	settings.relay_mode = true;
	settings.relay = {gorvane::socket_address::LOOPBACK, relay.port};
	ConsoleServer server(gorvane::memory_globals::default_allocator(), settings);
	int connects = 0;
	const auto start = std::chrono::steady_clock::now();
	while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(2500)) {
		server.update();
		pollfd p = {relay._fd, POLLIN, 0};
		while (poll(&p, 1, 2) > 0) {
			const int fd = ::accept4(relay._fd, nullptr, nullptr, SOCK_CLOEXEC);
			if (fd < 0)
				break;
			::close(fd);
			++connects;
		}
	}
	// At 0.5 s, 1 s, 2 s (a slow machine may see one more or one less).
	EXPECT_GE(connects, 2);
	EXPECT_LE(connects, 5);
}

TEST_F(ConsoleServerTest, InRelayModeAnUnreachableRelayLeavesNoClient)
{
	int closed_port;
	{
		Relay gone;
		closed_port = int(gone.port);
	}
	gorvane::ConsoleServerSettings settings;
	settings.relay_mode = true;
	settings.relay = {gorvane::socket_address::LOOPBACK, uint32_t(closed_port)};
	ConsoleServer server(gorvane::memory_globals::default_allocator(), settings);
	const size_t descriptors = open_descriptors();
	for (int i = 0; i < 120; ++i) {
		server.update();
		usleep(10000);
	}
	EXPECT_EQ(open_descriptors(), descriptors) << "a failed connection step kept its socket";
	EXPECT_EQ(server.connection_count(), 0u);
	EXPECT_TRUE(server.has_no_connections());
}

} // namespace
} // namespace gorvane_test
